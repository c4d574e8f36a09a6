#include "pty/output_queue.h"

#include <utility>

namespace corvane::pty {

bool OutputQueue::Offer(Chunk c) {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  if (capacity_ == 0) {
    ++dropped_;
    return false;
  }
  if (chunks_.size() >= capacity_) {
    chunks_.pop_front();
    ++dropped_;
  }
  const bool wasEmpty = chunks_.empty();
  chunks_.push_back(std::move(c));
  cv_.notify_one();
  // A consumer that has not emptied the queue yet will come back for more.
  return wasEmpty;
}

void OutputQueue::Close() { closeWith(std::nullopt); }

void OutputQueue::End(std::int64_t code) { closeWith(code); }

void OutputQueue::closeWith(std::optional<std::int64_t> code) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    exitCode_ = code;
    cv_.notify_all();
  }
  Notify();
}

std::optional<std::int64_t> OutputQueue::exitCode() const {
  std::lock_guard lock(mu_);
  return exitCode_;
}

std::optional<Chunk> OutputQueue::TryPop() {
  std::lock_guard lock(mu_);
  if (chunks_.empty()) return std::nullopt;
  Chunk c = std::move(chunks_.front());
  chunks_.pop_front();
  return c;
}

std::optional<Chunk> OutputQueue::Pop(std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [this] { return closed_ || !chunks_.empty(); })) {
    return std::nullopt;
  }
  if (chunks_.empty()) return std::nullopt;
  Chunk c = std::move(chunks_.front());
  chunks_.pop_front();
  return c;
}

void OutputQueue::SetNotify(std::function<void()> fn) {
  bool now = false;
  {
    std::lock_guard lock(mu_);
    notify_ = fn ? std::make_shared<std::function<void()>>(std::move(fn)) : nullptr;
    now = notify_ && (closed_ || !chunks_.empty());
  }
  if (now) Notify();
}

void OutputQueue::Notify() {
  std::shared_ptr<std::function<void()>> fn;
  {
    std::lock_guard lock(mu_);
    fn = notify_;
  }
  if (fn) (*fn)();
}

bool OutputQueue::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

std::size_t OutputQueue::size() const {
  std::lock_guard lock(mu_);
  return chunks_.size();
}

std::uint64_t OutputQueue::dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

}  // namespace corvane::pty
