#include "securechan/replay_window.h"

#include <limits>

namespace corvane::securechan {

bool replayWindow::fresh(std::uint64_t n) const {
  // top = n + 1 would wrap to 0 for the largest number and reopen the whole
  // window to replays; no sender counting up from 0 ever reaches it.
  if (n == std::numeric_limits<std::uint64_t>::max()) return false;
  if (n >= top_) return true;
  return top_ - 1 - n < kSize && !seen(n);
}

void replayWindow::mark(std::uint64_t n) {
  if (n >= top_) {
    if (n - top_ + 1 >= kSize) {
      bits_.fill(0);
    } else {
      // The numbers from top up to n reuse bits of numbers 4096 older.
      for (std::uint64_t m = top_; m <= n; ++m) bits_[word(m)] &= ~(std::uint64_t{1} << (m % 64));
    }
    top_ = n + 1;
  }
  bits_[word(n)] |= std::uint64_t{1} << (n % 64);
}

}  // namespace corvane::securechan
