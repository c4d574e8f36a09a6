// What the fakes of the platform parts should fail, and with which text.
//
// One FakeFailures may be shared by several fakes (FakeProvider shares one
// among all its parts), so that a test names the operation, not the part.
// Safe to use from several threads.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "util/error.h"

namespace corvane::testing {

// The operations a fake can be told to fail.
enum class FakeOp {
  kClose,
  kFocusWindow,
  kInjectInput,
  kListWindows,
  kResizeWindow,
  kSetPreventSleep,
  kStartWindowStream,
  kUnlockScreen,
  kWindowThumbnail,
  kWriteClipboard,
  kListDisplays,
  kPower,
};

class FakeFailures {
 public:
  // Every call of `op` fails with `text` until Succeed(op).
  void Fail(FakeOp op, std::string text) {
    std::lock_guard lock(mu_);
    failures_[op] = std::move(text);
  }
  void Succeed(FakeOp op) {
    std::lock_guard lock(mu_);
    failures_.erase(op);
  }
  // Success, or the failure the test asked for.
  Result<> Check(FakeOp op) const {
    std::lock_guard lock(mu_);
    auto it = failures_.find(op);
    if (it == failures_.end()) return {};
    return corvane::Fail(it->second);
  }

 private:
  mutable std::mutex mu_;
  std::map<FakeOp, std::string> failures_;
};

}  // namespace corvane::testing
