// The bounded queue of output chunks of one subscriber of a session. The
// session's reader offers every chunk to every queue without waiting: a full
// queue loses its oldest chunk, so a subscriber that stops reading costs at
// most its queue and never slows the others.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace corvane::pty {

// One read of a session's output, shared read-only by every queue it is in.
using Chunk = std::shared_ptr<const std::vector<std::uint8_t>>;

class OutputQueue {
 public:
  static constexpr std::size_t kCapacity = 512;

  explicit OutputQueue(std::size_t capacity = kCapacity) : capacity_(capacity) {}
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  // Appends `c`, dropping the oldest chunk when full. Never waits. Answers
  // whether the consumer should be woken (see Notify); false when closed.
  bool Offer(Chunk c);
  // Ends the queue: chunks already in it can still be taken, Offer drops.
  void Close();
  // Closes the queue because the session's process ended with `code` while
  // the queue was subscribed: every chunk it will ever hold is in it.
  void End(std::int64_t code);

  // The next chunk, or nullopt when there is none right now.
  std::optional<Chunk> TryPop();
  // Waits up to `timeout` for the next chunk; nullopt on time-out or when
  // the queue is closed and empty.
  std::optional<Chunk> Pop(std::chrono::steady_clock::duration timeout);

  // The consumer's wake-up, for consumers that do not block in Pop (an
  // event loop posts itself a read). Runs on the producer's thread after a
  // chunk arrived or the queue closed, never under a lock of the queue or of
  // the session; it must not block. Runs once at once when the queue already
  // holds chunks or is closed, so nothing offered before it was set is missed.
  void SetNotify(std::function<void()> fn);
  // Runs the wake-up, if one is set. The producer calls it after Offer
  // answered true, once its own locks are released.
  void Notify();

  bool closed() const;
  // The exit code End gave, if the session ended while this queue was open.
  std::optional<std::int64_t> exitCode() const;
  std::size_t size() const;
  // Chunks lost to a full queue since it was made.
  std::uint64_t dropped() const;

 private:
  // Close and End: `code` is what exitCode() gives from then on.
  void closeWith(std::optional<std::int64_t> code);

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Chunk> chunks_;
  bool closed_ = false;
  std::optional<std::int64_t> exitCode_;
  std::uint64_t dropped_ = 0;
  std::shared_ptr<std::function<void()>> notify_;
};

}  // namespace corvane::pty
