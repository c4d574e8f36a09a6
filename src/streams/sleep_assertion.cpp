#include "streams/sleep_assertion.h"

#include "platform/power_controller.h"
#include "util/log.h"

namespace corvane::streams {

void SleepAssertion::Hold() {
  {
    std::lock_guard lock(mu_);
    ++holders_;
  }
  apply();
}

void SleepAssertion::Release() {
  {
    std::lock_guard lock(mu_);
    --holders_;
  }
  apply();
}

int SleepAssertion::holders() const {
  std::lock_guard lock(mu_);
  return holders_;
}

void SleepAssertion::apply() {
  std::unique_lock lock(mu_);
  if (applying_) return;  // that caller looks at the count again when done
  applying_ = true;
  std::string toLog;
  for (;;) {
    const bool want = holders_ > 0;
    if (want == applied_) break;
    applied_ = want;
    lock.unlock();
    std::string failure;
    if (power_) {
      if (auto r = power_->SetPreventSleep(want); !r) failure = r.error().text;
    }
    lock.lock();
    // One line per new failure: a host without the service fails every time.
    if (!failure.empty() && failure != lastFailure_) {
      toLog = fmt::format("[corvaned] sleep prevention {}: {}", want ? "on" : "off", failure);
    }
    lastFailure_ = failure;
  }
  applying_ = false;
  lock.unlock();
  if (!toLog.empty()) util::LogLine(toLog);
}

}  // namespace corvane::streams
