// A display lister that answers the displays the test sets, or fails.
// Safe to use from several threads.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/display_lister.h"
#include "platform/fake_failures.h"

namespace corvane::testing {

class FakeDisplays final : public platform::DisplayLister {
 public:
  explicit FakeDisplays(std::shared_ptr<FakeFailures> failures = std::make_shared<FakeFailures>())
      : failures_(std::move(failures)) {}

  void SetDisplays(std::vector<protocol::DisplayInfo> displays) {
    std::lock_guard lock(mu_);
    displays_ = std::move(displays);
  }

  Result<std::vector<protocol::DisplayInfo>> ListDisplays() override {
    if (auto f = failures_->Check(FakeOp::kListDisplays); !f) return std::unexpected(f.error());
    std::lock_guard lock(mu_);
    return displays_;
  }

 private:
  std::shared_ptr<FakeFailures> failures_;
  mutable std::mutex mu_;
  std::vector<protocol::DisplayInfo> displays_;
};

}  // namespace corvane::testing
