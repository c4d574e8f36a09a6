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
  for (;;) {
    const bool want = holders_ > 0;
    if (want == applied_) break;
    applied_ = want;
    lock.unlock();
    if (power_) {
      if (auto r = power_->SetPreventSleep(want); !r) {
        util::Logf("[corvaned] sleep prevention {}: {}", want ? "on" : "off", r.error().text);
      }
    }
    lock.lock();
  }
  applying_ = false;
}

}  // namespace corvane::streams
