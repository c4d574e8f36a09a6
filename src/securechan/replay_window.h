// The datagram replay window: which of the 4096 sequence numbers below `top`
// were already accepted. Not locked: the channel holds its datagram receiving
// lock around every use.
#pragma once

#include <array>
#include <cstdint>

namespace corvane::securechan {

class replayWindow {
 public:
  static constexpr std::uint64_t kSize = 4096;

  // Whether n may still be accepted: above everything seen, or within the
  // window and not seen yet.
  bool fresh(std::uint64_t n) const;
  // Records n as accepted, sliding the window forward when n is the highest.
  void mark(std::uint64_t n);

  std::uint64_t top() const { return top_; }

 private:
  bool seen(std::uint64_t n) const { return bits_[word(n)] >> (n % 64) & 1; }
  static std::size_t word(std::uint64_t n) { return static_cast<std::size_t>(n / 64 % 64); }

  std::uint64_t top_ = 0;  // one more than the highest accepted number; 0 before the first
  std::array<std::uint64_t, kSize / 64> bits_{};
};

}  // namespace corvane::securechan
