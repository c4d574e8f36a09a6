// A power controller that offers the actions the test sets (by default the
// five of a desktop), records every Power and SetPreventSleep call, also the
// failed ones, and fails an action it does not offer as the Windows
// provider does. Safe to use from several threads.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/fake_failures.h"
#include "platform/power_controller.h"

namespace corvane::testing {

class FakePower final : public platform::PowerController {
 public:
  explicit FakePower(std::shared_ptr<FakeFailures> failures = std::make_shared<FakeFailures>())
      : failures_(std::move(failures)) {}

  void SetPowerActions(std::vector<std::string> actions) {
    std::lock_guard lock(mu_);
    actions_ = std::move(actions);
  }
  std::vector<std::string> PowerCalls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<bool> PreventSleepCalls() const {
    std::lock_guard lock(mu_);
    return preventSleep_;
  }

  std::vector<std::string> PowerActions() override {
    std::lock_guard lock(mu_);
    return actions_;
  }
  Result<> Power(const std::string& action) override {
    std::lock_guard lock(mu_);
    calls_.push_back(action);
    if (auto f = failures_->Check(FakeOp::kPower); !f) return f;
    if (std::find(actions_.begin(), actions_.end(), action) == actions_.end()) {
      return corvane::Fail("unknown power action " + action);
    }
    return {};
  }
  Result<> SetPreventSleep(bool on) override {
    std::lock_guard lock(mu_);
    preventSleep_.push_back(on);
    return failures_->Check(FakeOp::kSetPreventSleep);
  }

 private:
  std::shared_ptr<FakeFailures> failures_;
  mutable std::mutex mu_;
  std::vector<std::string> actions_{"lock", "sleep", "restart", "shutdown", "logout"};
  std::vector<std::string> calls_;
  std::vector<bool> preventSleep_;
};

}  // namespace corvane::testing
