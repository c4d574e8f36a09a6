// The output history of a session: the last `size` bytes, in a buffer
// allocated once when the session is made and written in place.
//
// Not locked: the session guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvane::pty {

class RingBuffer {
 public:
  static constexpr std::size_t kSize = 1 << 20;  // 1 MiB

  explicit RingBuffer(std::size_t size = kSize) : buf_(size) {}

  void Write(std::span<const std::uint8_t> data);
  // A copy of the whole history, oldest byte first.
  std::vector<std::uint8_t> Snapshot() const;
  // The last min(n, Len()) bytes, oldest first.
  std::string Tail(std::size_t n) const;
  std::size_t Len() const { return full_ ? buf_.size() : head_; }
  std::size_t capacity() const { return buf_.size(); }

 private:
  std::vector<std::uint8_t> buf_;
  std::size_t head_ = 0;  // where the next byte goes
  bool full_ = false;     // wrapped at least once
};

}  // namespace corvane::pty
