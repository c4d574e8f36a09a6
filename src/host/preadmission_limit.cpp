#include "host/preadmission_limit.h"

namespace corvane::host {

PreAdmissionTicket::PreAdmissionTicket(PreAdmissionTicket&& o) noexcept
    : limit_(std::move(o.limit_)), host_(std::move(o.host_)) {}

PreAdmissionTicket& PreAdmissionTicket::operator=(PreAdmissionTicket&& o) noexcept {
  if (this != &o) {
    release();
    limit_ = std::move(o.limit_);
    host_ = std::move(o.host_);
  }
  return *this;
}

void PreAdmissionTicket::release() {
  if (auto l = std::move(limit_)) l->release(host_);
  limit_.reset();
}

std::optional<PreAdmissionTicket> PreAdmissionLimit::acquire(const std::string& host) {
  {
    std::lock_guard lock(mu_);
    if (count_ >= total_) return std::nullopt;
    auto& n = byHost_[host];
    if (n >= perAddress_) return std::nullopt;
    ++n;
    ++count_;
  }
  return PreAdmissionTicket(shared_from_this(), host);
}

void PreAdmissionLimit::release(const std::string& host) {
  std::lock_guard lock(mu_);
  auto it = byHost_.find(host);
  if (it == byHost_.end()) return;
  --count_;
  if (--it->second == 0) byHost_.erase(it);
}

std::size_t PreAdmissionLimit::count() const {
  std::lock_guard lock(mu_);
  return count_;
}

}  // namespace corvane::host
