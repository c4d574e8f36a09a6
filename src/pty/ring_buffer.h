// The output history of a session: the last `size` bytes, in a buffer
// allocated once when the session is made and written in place. The buffer
// is not cleared: the system gives it pages as output fills it, so a quiet
// session does not hold a whole mebibyte of memory.
//
// Not locked: the session guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace corvane::pty {

class RingBuffer {
 public:
  static constexpr std::size_t kSize = 1 << 20;  // 1 MiB

  explicit RingBuffer(std::size_t size = kSize)
      : buf_(std::make_unique_for_overwrite<std::uint8_t[]>(size)), size_(size) {}

  void Write(std::span<const std::uint8_t> data);
  // A copy of the whole history, oldest byte first.
  std::vector<std::uint8_t> Snapshot() const;
  // The last min(n, Len()) bytes, oldest first.
  std::string Tail(std::size_t n) const;
  std::size_t Len() const { return full_ ? size_ : head_; }
  std::size_t capacity() const { return size_; }

 private:
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t size_;
  std::size_t head_ = 0;  // where the next byte goes
  bool full_ = false;     // wrapped at least once
};

}  // namespace corvane::pty
