// Bounding the log lines that peers can cause before they are authenticated
// (a flood of hellos must not fill the disk with log). A LogBucket decides;
// a LogLimiter shares one bucket between threads and writes the lines.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/clock.h"

namespace corvane::util {

// A token bucket of `burst` lines, refilled at `per_second` lines a second
// (kept as the time at which the bucket would be full again, so that the
// arithmetic is exact in nanoseconds). Pure: no clock reads, no locks, no I/O.
struct LogRules {
  int burst = 20;
  int per_second = 5;
};

class LogBucket {
 public:
  struct Verdict {
    bool write = false;
    // On a written line: how many lines were refused since the last one
    // written; 0 on a refused line.
    std::uint64_t suppressed = 0;
  };

  explicit LogBucket(LogRules rules = {});

  // One line wants out at `now`. A clock that went back counts as no time
  // passed.
  Verdict Take(SysTime now);

 private:
  std::chrono::nanoseconds interval_;  // one token's refill time
  std::chrono::nanoseconds slack_;     // (burst - 1) intervals
  std::optional<SysTime> full_at_;     // none before the first line
  std::optional<SysTime> last_;        // the `now` of the previous line
  std::uint64_t suppressed_ = 0;
};

// A LogBucket behind a lock, with the clock it reads and where lines go
// (LogLine unless a sink is given). Safe to use from any thread.
class LogLimiter {
 public:
  using Sink = std::function<void(std::string_view)>;
  explicit LogLimiter(const Clock& clock = SystemClock::Instance(), LogRules rules = {},
                      Sink sink = {});
  ~LogLimiter();
  LogLimiter(const LogLimiter&) = delete;
  LogLimiter& operator=(const LogLimiter&) = delete;

  // Takes a token now: nullopt when the line must be dropped, else how many
  // lines were dropped before it.
  std::optional<std::uint64_t> Admit();
  void Write(std::string_view line) const;

 private:
  struct State;
  const Clock& clock_;
  Sink sink_;
  std::unique_ptr<State> state_;
};

// Logf through a limiter: a dropped line is not even formatted, and the
// first line written after drops ends with how many there were.
template <class... A>
void LogfLimited(LogLimiter& limiter, fmt::format_string<A...> f, A&&... a) {
  std::optional<std::uint64_t> dropped = limiter.Admit();
  if (!dropped) return;
  std::string line = fmt::format(f, std::forward<A>(a)...);
  if (*dropped)
    fmt::format_to(std::back_inserter(line), " ({} earlier lines suppressed)", *dropped);
  limiter.Write(line);
}

}  // namespace corvane::util
