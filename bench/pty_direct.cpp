#include "pty_direct.h"

#include <chrono>
#include <string>
#include <vector>

#include "pty/backend.h"
#include "pty/session.h"

namespace corvane::bench {

Result<double> ReadPtyDirectly(std::size_t bytes) {
  pty::StartOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", "head -c " + std::to_string(bytes) + " /dev/zero"};
  o.cols = 120;
  o.rows = 36;
  o.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  const auto t0 = std::chrono::steady_clock::now();
  auto p = pty::StartPty(o);
  if (!p) return std::unexpected(p.error());
  std::vector<std::uint8_t> buf(pty::kReadChunkBytes);
  std::size_t total = 0;
  for (;;) {
    auto n = (*p)->Read(buf);
    if (!n) break;
    total += *n;
  }
  (*p)->Wait();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (total != bytes) {
    return Fail("the pseudo-terminal gave " + std::to_string(total) + " of " +
                std::to_string(bytes) + " bytes");
  }
  return secs > 0 ? double(total) / secs / 1e6 : 0;
}

}  // namespace corvane::bench
