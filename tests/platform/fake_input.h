// An input injector that records every event and can be told to fail.
// Safe to use from several threads.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/fake_failures.h"
#include "platform/input_injector.h"

namespace corvane::testing {

class FakeInput final : public platform::InputInjector {
 public:
  explicit FakeInput(std::shared_ptr<FakeFailures> failures = std::make_shared<FakeFailures>())
      : failures_(std::move(failures)) {}

  // Every event asked for, also the failed ones.
  std::vector<protocol::InputEvent> Inputs() const {
    std::lock_guard lock(mu_);
    return inputs_;
  }

  Result<> InjectInput(const protocol::InputEvent& ev) override {
    std::lock_guard lock(mu_);
    inputs_.push_back(ev);
    return failures_->Check(FakeOp::kInjectInput);
  }

 private:
  std::shared_ptr<FakeFailures> failures_;
  mutable std::mutex mu_;
  std::vector<protocol::InputEvent> inputs_;
};

}  // namespace corvane::testing
