#include "host/http_tracker.h"

#include <thread>
#include <vector>

namespace corvane::host {

std::uint64_t HttpTracker::add(std::function<void()> closer) {
  std::lock_guard lock(mu_);
  auto key = next_++;
  if (stopping_) {
    closer();
    return key;
  }
  conns_[key] = Entry{std::move(closer), false};
  return key;
}

void HttpTracker::remove(std::uint64_t key) {
  std::lock_guard lock(mu_);
  conns_.erase(key);
}

void HttpTracker::setBusy(std::uint64_t key, bool busy) {
  std::function<void()> closeNow;
  {
    std::lock_guard lock(mu_);
    auto it = conns_.find(key);
    if (it == conns_.end()) return;
    it->second.busy = busy;
    if (!busy && stopping_) closeNow = it->second.closer;
  }
  if (closeNow) closeNow();
}

bool HttpTracker::stopping() const {
  std::lock_guard lock(mu_);
  return stopping_;
}

bool HttpTracker::stopAll(std::chrono::milliseconds grace) {
  std::vector<std::function<void()>> idle;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (auto& [k, e] : conns_)
      if (!e.busy) idle.push_back(e.closer);
  }
  for (auto& c : idle) c();
  auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    std::vector<std::function<void()>> left;
    {
      std::lock_guard lock(mu_);
      for (auto& [k, e] : conns_)
        if (e.busy) left.push_back(e.closer);
    }
    if (left.empty()) return true;
    if (std::chrono::steady_clock::now() >= deadline) {
      for (auto& c : left) c();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace corvane::host
