// A lock state the test sets, with unlocks that are recorded (password and
// flag, also the failed ones) and answer what the test says; an unlock that
// answers true also unlocks the screen. Safe to use from several threads.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/fake_failures.h"
#include "platform/lock_state.h"

namespace corvane::testing {

class FakeLockState final : public platform::LockState {
 public:
  struct Unlock {
    std::string password;
    bool flag = false;
    bool operator==(const Unlock&) const = default;
  };

  explicit FakeLockState(std::shared_ptr<FakeFailures> failures = std::make_shared<FakeFailures>())
      : failures_(std::move(failures)) {}

  void SetLockStatus(platform::ScreenLockStatus s) {
    std::lock_guard lock(mu_);
    status_ = std::move(s);
  }
  // What a successful UnlockScreen answers (true by default).
  void SetUnlockResult(bool unlocked) {
    std::lock_guard lock(mu_);
    unlockResult_ = unlocked;
  }
  std::vector<Unlock> Unlocks() const {
    std::lock_guard lock(mu_);
    return unlocks_;
  }

  platform::ScreenLockStatus LockStatus() override {
    std::lock_guard lock(mu_);
    return status_;
  }
  Result<bool> UnlockScreen(const std::string& password, bool flag) override {
    std::lock_guard lock(mu_);
    unlocks_.push_back({password, flag});
    if (auto f = failures_->Check(FakeOp::kUnlockScreen); !f) return std::unexpected(f.error());
    if (unlockResult_) status_.ScreenLocked = false;
    return unlockResult_;
  }

 private:
  std::shared_ptr<FakeFailures> failures_;
  mutable std::mutex mu_;
  platform::ScreenLockStatus status_;
  bool unlockResult_ = true;
  std::vector<Unlock> unlocks_;
};

}  // namespace corvane::testing
