// A scriptable platform provider for host tests: it hands out one fake per
// part (FakeWindows, FakeInput, FakeClipboard, FakeDisplays, FakePower,
// FakeLockState) that share one FakeFailures, and forwards the fakes'
// set-up and records so that a test can speak to the provider alone.
//
// Each fake answers from state the test sets, records every request that
// would change the host, and can be told to fail any fallible operation
// with a given text (Fail(Op, text) until Succeed(op)). Drop(part) makes the
// provider answer null for that part from then on, as a host without it.
//
// All members are safe to call from several threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/fake_clipboard.h"
#include "platform/fake_displays.h"
#include "platform/fake_failures.h"
#include "platform/fake_input.h"
#include "platform/fake_lock_state.h"
#include "platform/fake_power.h"
#include "platform/fake_windows.h"
#include "platform/provider.h"

namespace corvane::testing {

class FakeProvider final : public platform::Provider {
 public:
  using Op = FakeOp;
  using Resize = FakeWindows::Resize;
  using ThumbnailRequest = FakeWindows::ThumbnailRequest;
  using Unlock = FakeLockState::Unlock;

  enum class Part { kWindows, kInput, kClipboard, kDisplays, kPower, kLockState };

  // ---- configuration ----

  void Fail(Op op, std::string text) { failures_->Fail(op, std::move(text)); }
  void Succeed(Op op) { failures_->Succeed(op); }
  void Drop(Part part) { dropped_[static_cast<int>(part)] = true; }

  void SetWindows(std::vector<protocol::WindowInfo> w) { windows_.SetWindows(std::move(w)); }
  void SetThumbnail(platform::Thumbnail t) { windows_.SetThumbnail(std::move(t)); }
  void SetDisplays(std::vector<protocol::DisplayInfo> d) { displays_.SetDisplays(std::move(d)); }
  void SetLockStatus(platform::ScreenLockStatus s) { lock_.SetLockStatus(std::move(s)); }
  void SetUnlockResult(bool unlocked) { lock_.SetUnlockResult(unlocked); }
  void SetPowerActions(std::vector<std::string> a) { power_.SetPowerActions(std::move(a)); }
  void SetClipboard(std::string text) { clipboard_.SetClipboard(std::move(text)); }
  void ClearClipboard() { clipboard_.ClearClipboard(); }
  void SetPermissions(platform::PermissionStatus p) {
    std::lock_guard lock(mu_);
    perms_ = p;
  }

  // ---- what was asked ----

  std::vector<std::uint32_t> Focused() const { return windows_.Focused(); }
  std::vector<Resize> Resizes() const { return windows_.Resizes(); }
  std::vector<ThumbnailRequest> ThumbnailRequests() const { return windows_.ThumbnailRequests(); }
  std::vector<std::shared_ptr<FakeStream>> Streams() const { return windows_.Streams(); }
  std::vector<protocol::InputEvent> Inputs() const { return input_.Inputs(); }
  std::vector<std::string> ClipboardWrites() const { return clipboard_.ClipboardWrites(); }
  std::uint64_t ClipboardSeq() const { return clipboard_.ClipboardSeq(); }
  std::vector<std::string> PowerCalls() const { return power_.PowerCalls(); }
  std::vector<bool> PreventSleepCalls() const { return power_.PreventSleepCalls(); }
  std::vector<Unlock> Unlocks() const { return lock_.Unlocks(); }
  int CloseCalls() const { return closeCalls_.load(); }
  int PermissionRequests() const { return permissionRequests_.load(); }

  // ---- the parts, for a test that drives one directly ----

  FakeWindows& fakeWindows() { return windows_; }
  FakeInput& fakeInput() { return input_; }
  FakeClipboard& fakeClipboard() { return clipboard_; }
  FakeDisplays& fakeDisplays() { return displays_; }
  FakePower& fakePower() { return power_; }
  FakeLockState& fakeLockState() { return lock_; }

  // ---- platform::Provider ----

  platform::PermissionStatus Permissions() override {
    std::lock_guard lock(mu_);
    return perms_;
  }
  void RequestPermissions() override { ++permissionRequests_; }
  Result<> Close() override {
    ++closeCalls_;
    return failures_->Check(Op::kClose);
  }

  platform::WindowSource* windows() override { return offered(Part::kWindows, &windows_); }
  platform::InputInjector* input() override { return offered(Part::kInput, &input_); }
  platform::Clipboard* clipboard() override { return offered(Part::kClipboard, &clipboard_); }
  platform::DisplayLister* displays() override { return offered(Part::kDisplays, &displays_); }
  platform::PowerController* power() override { return offered(Part::kPower, &power_); }
  platform::LockState* lockState() override { return offered(Part::kLockState, &lock_); }

 private:
  template <class T>
  T* offered(Part part, T* fake) const {
    return dropped_[static_cast<int>(part)] ? nullptr : fake;
  }

  std::shared_ptr<FakeFailures> failures_ = std::make_shared<FakeFailures>();
  FakeWindows windows_{failures_};
  FakeInput input_{failures_};
  FakeClipboard clipboard_{failures_};
  FakeDisplays displays_{failures_};
  FakePower power_{failures_};
  FakeLockState lock_{failures_};
  std::atomic<bool> dropped_[static_cast<int>(Part::kLockState) + 1] = {};

  mutable std::mutex mu_;
  platform::PermissionStatus perms_{.HasGUI = true, .ScreenRecording = true, .Accessibility = true};
  std::atomic<int> closeCalls_ = 0;
  std::atomic<int> permissionRequests_ = 0;
};

}  // namespace corvane::testing
