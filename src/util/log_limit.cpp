#include "util/log_limit.h"

#include <algorithm>
#include <mutex>

#include "util/log.h"

namespace corvane::util {

LogBucket::LogBucket(LogRules rules)
    : interval_(std::chrono::nanoseconds(std::chrono::seconds(1)) / std::max(rules.per_second, 1)),
      slack_(interval_ * (std::max(rules.burst, 1) - 1)) {}

LogBucket::Verdict LogBucket::Take(SysTime now) {
  // The bucket is full at or before `now` when full_at_ <= now; each line
  // pushes full_at_ one interval on, and a line is refused when that would
  // need more than the burst.
  if (last_ && now < *last_ && full_at_) *full_at_ -= *last_ - now;
  last_ = now;
  SysTime full = full_at_ ? std::max(*full_at_, now) : now;
  if (full - now > slack_) {
    ++suppressed_;
    full_at_ = full;
    return {};
  }
  full_at_ = full + interval_;
  Verdict v{.write = true, .suppressed = suppressed_};
  suppressed_ = 0;
  return v;
}

struct LogLimiter::State {
  explicit State(LogRules rules) : bucket(rules) {}
  std::mutex mu;
  LogBucket bucket;
};

LogLimiter::LogLimiter(const Clock& clock, LogRules rules, Sink sink)
    : clock_(clock), sink_(std::move(sink)), state_(std::make_unique<State>(rules)) {}

LogLimiter::~LogLimiter() = default;

std::optional<std::uint64_t> LogLimiter::Admit() {
  const SysTime now = clock_.Now();
  std::lock_guard lock(state_->mu);
  LogBucket::Verdict v = state_->bucket.Take(now);
  if (!v.write) return std::nullopt;
  return v.suppressed;
}

void LogLimiter::Write(std::string_view line) const {
  if (sink_) {
    sink_(line);
  } else {
    LogLine(line);
  }
}

}  // namespace corvane::util
