// A bounded multi-producer queue with one consumer (a connection's writer).
//
// Producers on any thread either try without waiting, wait up to a deadline
// for room (control messages), or push and drop the oldest entry (media, which
// never blocks its producer). The consumer pops without waiting; a `notify`
// hook tells it that something arrived, so one writer can watch several queues.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace corvane::host {

enum class PushResult { kOk, kClosed, kTimeout };

template <class T>
class OutQueue {
 public:
  explicit OutQueue(std::size_t capacity) : capacity_(capacity) {}

  // Called (outside the queue's lock) after every successful push.
  void SetNotify(std::function<void()> f) { notify_ = std::move(f); }
  // Called (outside the queue's lock) after every pop, when room appeared.
  void SetRoomNotify(std::function<void()> f) { roomNotify_ = std::move(f); }

  bool TryPush(T v) {
    {
      std::lock_guard lock(mu_);
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(v));
    }
    if (notify_) notify_();
    return true;
  }

  // Waits up to `wait` for room. kClosed once Close() was called.
  PushResult PushWait(T v, std::chrono::milliseconds wait) {
    {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, wait, [&] { return closed_ || items_.size() < capacity_; })) {
        return PushResult::kTimeout;
      }
      if (closed_) return PushResult::kClosed;
      items_.push_back(std::move(v));
    }
    if (notify_) notify_();
    return PushResult::kOk;
  }

  // Never waits: a full queue loses its oldest entry. Answers how many were dropped.
  std::size_t PushDropOldest(T v) {
    std::size_t dropped = 0;
    {
      std::lock_guard lock(mu_);
      if (closed_) return 0;
      while (items_.size() >= capacity_) {
        items_.pop_front();
        ++dropped;
      }
      items_.push_back(std::move(v));
    }
    if (notify_) notify_();
    return dropped;
  }

  // Puts an entry back at the front unless a newer one took the room meanwhile.
  bool PutBack(T v) {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_front(std::move(v));
    return true;
  }

  std::optional<T> TryPop() {
    std::optional<T> out;
    {
      std::lock_guard lock(mu_);
      if (items_.empty()) return std::nullopt;
      out.emplace(std::move(items_.front()));
      items_.pop_front();
    }
    cv_.notify_one();
    if (roomNotify_) roomNotify_();
    return out;
  }

  bool HasRoom() const {
    std::lock_guard lock(mu_);
    return !closed_ && items_.size() < capacity_;
  }
  bool Empty() const {
    std::lock_guard lock(mu_);
    return items_.empty();
  }
  std::size_t Size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }

  // Wakes every waiting producer; later pushes fail.
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  bool closed_ = false;
  std::function<void()> notify_;
  std::function<void()> roomNotify_;
};

}  // namespace corvane::host
