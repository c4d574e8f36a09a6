// Helpers for tests that run real programs under real pseudo-terminals.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "pty/output_queue.h"

namespace corvane::pty::testing {

// Generous: a loaded CI machine under sanitizers starts shells slowly.
inline constexpr auto kWait = std::chrono::seconds(20);

// Takes chunks from `q` until what was read contains `needle` or `timeout`
// passes; answers everything read.
inline std::string ReadUntil(OutputQueue& q, std::string_view needle,
                             std::chrono::steady_clock::duration timeout = kWait) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string got;
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    auto c = q.Pop(left);
    if (!c) {
      if (q.closed()) break;
      continue;
    }
    // Only the new bytes and the needle's length before them can complete
    // it: the reader keeps up with fast output.
    const std::size_t from = got.size() > needle.size() ? got.size() - needle.size() : 0;
    got.append((*c)->begin(), (*c)->end());
    if (got.find(needle, from) != std::string::npos) break;
  }
  return got;
}

// The output of a shell loop's `printf` under a terminal: "\n" becomes "\r\n".
inline std::string OnTerminal(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace corvane::pty::testing
