#include "pty/ring_buffer.h"

#include <algorithm>
#include <cstring>

namespace corvane::pty {

void RingBuffer::Write(std::span<const std::uint8_t> data) {
  const std::size_t size = size_;
  const std::size_t n = data.size();
  if (n == 0 || size == 0) return;
  if (n >= size) {
    std::memcpy(buf_.get(), data.data() + (n - size), size);
    head_ = 0;
    full_ = true;
    return;
  }
  const std::size_t room = size - head_;
  if (n <= room) {
    std::memcpy(buf_.get() + head_, data.data(), n);
    head_ += n;
    if (head_ == size) {
      head_ = 0;
      full_ = true;
    }
    return;
  }
  std::memcpy(buf_.get() + head_, data.data(), room);
  std::memcpy(buf_.get(), data.data() + room, n - room);
  head_ = n - room;
  full_ = true;
}

std::vector<std::uint8_t> RingBuffer::Snapshot() const {
  std::vector<std::uint8_t> out;
  out.reserve(Len());
  if (full_) out.insert(out.end(), buf_.get() + head_, buf_.get() + size_);
  out.insert(out.end(), buf_.get(), buf_.get() + head_);
  return out;
}

std::string RingBuffer::Tail(std::size_t n) const {
  n = std::min(n, Len());
  std::string out(n, '\0');
  // The last n bytes end at head_; those before position 0 wrap to the end.
  const std::size_t fromStart = std::min(n, head_);
  const std::size_t fromEnd = n - fromStart;
  std::memcpy(out.data(), buf_.get() + (size_ - fromEnd), fromEnd);
  std::memcpy(out.data() + fromEnd, buf_.get() + (head_ - fromStart), fromStart);
  return out;
}

}  // namespace corvane::pty
