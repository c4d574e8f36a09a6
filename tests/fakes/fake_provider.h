// A scriptable platform provider for host tests.
//
// FakeProvider answers from state the test sets (windows, displays, lock
// status, permissions, clipboard, power actions, thumbnails), records every
// request that would change the host (focus, resize, input, clipboard
// writes, power actions, sleep assertions, unlocks, stream starts), and can
// be told to fail any fallible operation with a given text.
//
// Its clipboard follows the Windows provider's sequence rules: every change
// bumps the sequence number; ReadClipboard(since) is not ok when nothing
// changed since `since` or when the latest change is the host's own
// WriteClipboard.
//
// All members are safe to call from several threads. Frame callbacks of
// fake streams run on the thread that calls FakeStream::Emit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "platform/provider.h"

namespace corvane::testing {

// One window stream started on the fake; the test pushes frames with Emit.
class FakeStream final : public platform::StreamController {
 public:
  FakeStream(std::stop_token stop, platform::StreamOptions opts, platform::FrameCallback onFrame)
      : stop_(std::move(stop)), opts_(opts), onFrame_(std::move(onFrame)) {}

  void Update(const platform::StreamOptions& opts) override {
    std::lock_guard lock(mu_);
    opts_ = opts;
    updates_.push_back(opts);
  }
  platform::StreamOptions Options() const override {
    std::lock_guard lock(mu_);
    return opts_;
  }

  // Delivers a frame as the capture thread would; false once the stream's
  // stop token has been signalled (the frame is then dropped).
  bool Emit(platform::CapturedFrame frame) {
    if (stop_.stop_requested()) return false;
    onFrame_(std::move(frame));
    return true;
  }
  bool Stopped() const { return stop_.stop_requested(); }
  std::vector<platform::StreamOptions> Updates() const {
    std::lock_guard lock(mu_);
    return updates_;
  }

 private:
  mutable std::mutex mu_;
  std::stop_token stop_;
  platform::StreamOptions opts_;
  platform::FrameCallback onFrame_;
  std::vector<platform::StreamOptions> updates_;
};

class FakeProvider final : public platform::Provider,
                           public platform::DisplayLister,
                           public platform::PowerController {
 public:
  // The operations that can be told to fail.
  enum class Op {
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

  struct Resize {
    std::uint32_t window_id = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Resize&) const = default;
  };
  struct Unlock {
    std::string password;
    bool flag = false;
    bool operator==(const Unlock&) const = default;
  };
  struct ThumbnailRequest {
    std::uint32_t window_id = 0;
    int max_width = 0;
    bool operator==(const ThumbnailRequest&) const = default;
  };

  // ---- configuration ----

  // Every call of `op` fails with `text` until Succeed(op).
  void Fail(Op op, std::string text) {
    std::lock_guard lock(mu_);
    failures_[op] = std::move(text);
  }
  void Succeed(Op op) {
    std::lock_guard lock(mu_);
    failures_.erase(op);
  }

  void SetWindows(std::vector<protocol::WindowInfo> windows) {
    std::lock_guard lock(mu_);
    windows_ = std::move(windows);
  }
  void SetDisplays(std::vector<protocol::DisplayInfo> displays) {
    std::lock_guard lock(mu_);
    displays_ = std::move(displays);
  }
  void SetLockStatus(platform::ScreenLockStatus s) {
    std::lock_guard lock(mu_);
    lock_ = std::move(s);
  }
  void SetPermissions(platform::PermissionStatus p) {
    std::lock_guard lock(mu_);
    perms_ = p;
  }
  void SetPowerActions(std::vector<std::string> actions) {
    std::lock_guard lock(mu_);
    powerActions_ = std::move(actions);
  }
  void SetUnlockResult(bool unlocked) {
    std::lock_guard lock(mu_);
    unlockResult_ = unlocked;
  }
  void SetThumbnail(platform::Thumbnail t) {
    std::lock_guard lock(mu_);
    thumbnail_ = std::move(t);
  }
  // A change of the clipboard by another program: a new sequence number.
  void SetClipboard(std::string text) {
    std::lock_guard lock(mu_);
    clipText_ = std::move(text);
    clipHasText_ = true;
    ++clipSeq_;
  }
  // Another program emptied the clipboard (no text on it).
  void ClearClipboard() {
    std::lock_guard lock(mu_);
    clipText_.clear();
    clipHasText_ = false;
    ++clipSeq_;
  }

  // ---- what was asked ----

  std::vector<std::uint32_t> Focused() const { return Get(&FakeProvider::focused_); }
  std::vector<Resize> Resizes() const { return Get(&FakeProvider::resizes_); }
  std::vector<protocol::InputEvent> Inputs() const { return Get(&FakeProvider::inputs_); }
  std::vector<std::string> ClipboardWrites() const { return Get(&FakeProvider::clipWrites_); }
  std::vector<std::string> PowerCalls() const { return Get(&FakeProvider::powerCalls_); }
  std::vector<bool> PreventSleepCalls() const { return Get(&FakeProvider::preventSleep_); }
  std::vector<Unlock> Unlocks() const { return Get(&FakeProvider::unlocks_); }
  std::vector<ThumbnailRequest> ThumbnailRequests() const {
    return Get(&FakeProvider::thumbRequests_);
  }
  std::vector<std::shared_ptr<FakeStream>> Streams() const { return Get(&FakeProvider::streams_); }
  int CloseCalls() const { return Get(&FakeProvider::closeCalls_); }
  int PermissionRequests() const { return Get(&FakeProvider::permissionRequests_); }
  std::uint64_t ClipboardSeq() const { return Get(&FakeProvider::clipSeq_); }

  // ---- platform::Provider ----

  Result<> Close() override {
    std::lock_guard lock(mu_);
    ++closeCalls_;
    return Check(Op::kClose);
  }
  Result<> FocusWindow(std::uint32_t windowID) override {
    std::lock_guard lock(mu_);
    focused_.push_back(windowID);
    return Check(Op::kFocusWindow);
  }
  Result<> InjectInput(const protocol::InputEvent& ev) override {
    std::lock_guard lock(mu_);
    inputs_.push_back(ev);
    return Check(Op::kInjectInput);
  }
  Result<std::vector<protocol::WindowInfo>> ListWindows() override {
    std::lock_guard lock(mu_);
    if (auto f = Check(Op::kListWindows); !f) return std::unexpected(f.error());
    return windows_;
  }
  platform::ScreenLockStatus LockStatus() override {
    std::lock_guard lock(mu_);
    return lock_;
  }
  platform::PermissionStatus Permissions() override {
    std::lock_guard lock(mu_);
    return perms_;
  }
  platform::ClipboardRead ReadClipboard(std::uint64_t lastSeq) override {
    std::lock_guard lock(mu_);
    platform::ClipboardRead r{.Text = {}, .Seq = clipSeq_, .Ok = false};
    if (clipSeq_ == lastSeq || (ownSeq_ && *ownSeq_ == clipSeq_) || !clipHasText_) return r;
    r.Text = clipText_;
    r.Ok = true;
    return r;
  }
  void RequestPermissions() override {
    std::lock_guard lock(mu_);
    ++permissionRequests_;
  }
  // A successful resize also changes the size ListWindows reports.
  Result<> ResizeWindow(std::uint32_t windowID, double width, double height) override {
    std::lock_guard lock(mu_);
    resizes_.push_back({windowID, width, height});
    if (auto f = Check(Op::kResizeWindow); !f) return f;
    for (auto& w : windows_) {
      if (w.window_id == windowID) w.bounds.width = width, w.bounds.height = height;
    }
    return {};
  }
  Result<> SetPreventSleep(bool on) override {
    std::lock_guard lock(mu_);
    preventSleep_.push_back(on);
    return Check(Op::kSetPreventSleep);
  }
  Result<std::shared_ptr<platform::StreamController>> StartWindowStream(
      std::stop_token stop, const platform::StreamOptions& opts,
      platform::FrameCallback onFrame) override {
    std::lock_guard lock(mu_);
    if (auto f = Check(Op::kStartWindowStream); !f) return std::unexpected(f.error());
    auto s = std::make_shared<FakeStream>(std::move(stop), opts, std::move(onFrame));
    streams_.push_back(s);
    return s;
  }
  Result<bool> UnlockScreen(const std::string& password, bool flag) override {
    std::lock_guard lock(mu_);
    unlocks_.push_back({password, flag});
    if (auto f = Check(Op::kUnlockScreen); !f) return std::unexpected(f.error());
    if (unlockResult_) lock_.ScreenLocked = false;
    return unlockResult_;
  }
  Result<platform::Thumbnail> WindowThumbnail(std::uint32_t windowID, int maxWidth) override {
    std::lock_guard lock(mu_);
    thumbRequests_.push_back({windowID, maxWidth});
    if (auto f = Check(Op::kWindowThumbnail); !f) return std::unexpected(f.error());
    return thumbnail_;
  }
  // A successful write becomes the clipboard's content under a new sequence
  // number that ReadClipboard then does not report (the host's own write).
  Result<> WriteClipboard(const std::string& text) override {
    std::lock_guard lock(mu_);
    clipWrites_.push_back(text);
    if (auto f = Check(Op::kWriteClipboard); !f) return f;
    clipText_ = text;
    clipHasText_ = true;
    ownSeq_ = ++clipSeq_;
    return {};
  }

  // ---- platform::DisplayLister ----

  Result<std::vector<protocol::DisplayInfo>> ListDisplays() override {
    std::lock_guard lock(mu_);
    if (auto f = Check(Op::kListDisplays); !f) return std::unexpected(f.error());
    return displays_;
  }

  // ---- platform::PowerController ----

  std::vector<std::string> PowerActions() override {
    std::lock_guard lock(mu_);
    return powerActions_;
  }
  // Records the call; an action outside PowerActions fails as on Windows.
  Result<> Power(const std::string& action) override {
    std::lock_guard lock(mu_);
    powerCalls_.push_back(action);
    if (auto f = Check(Op::kPower); !f) return f;
    if (std::find(powerActions_.begin(), powerActions_.end(), action) == powerActions_.end()) {
      return corvane::Fail("unknown power action " + action);
    }
    return {};
  }

 private:
  // With mu_ held.
  Result<> Check(Op op) const {
    auto it = failures_.find(op);
    if (it == failures_.end()) return {};
    return corvane::Fail(it->second);
  }
  template <class T>
  T Get(T FakeProvider::*member) const {
    std::lock_guard lock(mu_);
    return this->*member;
  }

  mutable std::mutex mu_;
  std::map<Op, std::string> failures_;

  std::vector<protocol::WindowInfo> windows_;
  std::vector<protocol::DisplayInfo> displays_;
  platform::ScreenLockStatus lock_;
  platform::PermissionStatus perms_{.HasGUI = true, .ScreenRecording = true, .Accessibility = true};
  std::vector<std::string> powerActions_{"lock", "sleep", "restart", "shutdown", "logout"};
  bool unlockResult_ = true;
  platform::Thumbnail thumbnail_;

  std::string clipText_;
  bool clipHasText_ = false;
  std::uint64_t clipSeq_ = 1;
  std::optional<std::uint64_t> ownSeq_;

  std::vector<std::uint32_t> focused_;
  std::vector<Resize> resizes_;
  std::vector<protocol::InputEvent> inputs_;
  std::vector<std::string> clipWrites_;
  std::vector<std::string> powerCalls_;
  std::vector<bool> preventSleep_;
  std::vector<Unlock> unlocks_;
  std::vector<ThumbnailRequest> thumbRequests_;
  std::vector<std::shared_ptr<FakeStream>> streams_;
  int closeCalls_ = 0;
  int permissionRequests_ = 0;
};

}  // namespace corvane::testing
