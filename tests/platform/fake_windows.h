// A scriptable window source: windows and a thumbnail the test sets,
// recorded focus, resize, thumbnail and stream requests, and streams the
// test drives with FakeStream::Emit.
//
// All members are safe to call from several threads. Frame callbacks of
// fake streams run on the thread that calls FakeStream::Emit.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

#include "platform/fake_failures.h"
#include "platform/window_source.h"

namespace corvane::testing {

// One window stream started on the fake; the test pushes frames with Emit
// (or a script of them with EmitAll) and sees the keyframe requests and
// display fits the host asked of it.
class FakeStream final : public platform::StreamController,
                         public platform::KeyframeRequester,
                         public platform::DisplayFitter {
 public:
  struct Fit {
    int width = 0;
    int height = 0;
    bool exact = false;
    bool operator==(const Fit&) const = default;
  };

  // A picture of `w` by `h` whose data is `fill` repeated (a stand-in for a
  // JPEG: equal fills are equal pictures).
  static platform::CapturedFrame Picture(std::uint32_t windowID, std::uint32_t w, std::uint32_t h,
                                         std::uint8_t fill, std::size_t bytes = 64) {
    platform::CapturedFrame f;
    f.WindowID = windowID;
    f.Width = w;
    f.Height = h;
    f.Codec = protocol::kCodecJPEG;
    f.Data.assign(bytes, fill);
    return f;
  }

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
  // Delivers the frames in order until the stream stops; how many went.
  std::size_t EmitAll(const std::vector<platform::CapturedFrame>& frames) {
    std::size_t n = 0;
    for (const auto& f : frames) {
      if (!Emit(f)) break;
      ++n;
    }
    return n;
  }
  bool Stopped() const { return stop_.stop_requested(); }
  int KeyframeRequests() const { return keyframeRequests_.load(); }
  std::vector<Fit> Fits() const {
    std::lock_guard lock(mu_);
    return fits_;
  }

  platform::KeyframeRequester* keyframes() override { return this; }
  platform::DisplayFitter* displayFitter() override { return this; }
  void RequestKeyframe() override { ++keyframeRequests_; }
  Result<> SetDisplayFit(int width, int height, bool exact) override {
    std::lock_guard lock(mu_);
    fits_.push_back({width, height, exact});
    return {};
  }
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
  std::vector<Fit> fits_;
  std::atomic<int> keyframeRequests_{0};
};

class FakeWindows final : public platform::WindowSource {
 public:
  struct Resize {
    std::uint32_t window_id = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Resize&) const = default;
  };
  struct ThumbnailRequest {
    std::uint32_t window_id = 0;
    int max_width = 0;
    bool operator==(const ThumbnailRequest&) const = default;
  };

  explicit FakeWindows(std::shared_ptr<FakeFailures> failures = std::make_shared<FakeFailures>())
      : failures_(std::move(failures)) {}

  void SetWindows(std::vector<protocol::WindowInfo> windows) {
    std::lock_guard lock(mu_);
    windows_ = std::move(windows);
  }
  void SetThumbnail(platform::Thumbnail t) {
    std::lock_guard lock(mu_);
    thumbnail_ = std::move(t);
  }

  std::vector<std::uint32_t> Focused() const { return get(focused_); }
  std::vector<Resize> Resizes() const { return get(resizes_); }
  std::vector<ThumbnailRequest> ThumbnailRequests() const { return get(thumbRequests_); }
  std::vector<std::shared_ptr<FakeStream>> Streams() const { return get(streams_); }

  Result<std::vector<protocol::WindowInfo>> ListWindows() override {
    if (auto f = failures_->Check(FakeOp::kListWindows); !f) return std::unexpected(f.error());
    std::lock_guard lock(mu_);
    return windows_;
  }
  Result<std::shared_ptr<platform::StreamController>> StartWindowStream(
      std::stop_token stop, const platform::StreamOptions& opts,
      platform::FrameCallback onFrame) override {
    if (auto f = failures_->Check(FakeOp::kStartWindowStream); !f) {
      return std::unexpected(f.error());
    }
    auto s = std::make_shared<FakeStream>(std::move(stop), opts, std::move(onFrame));
    std::lock_guard lock(mu_);
    streams_.push_back(s);
    return s;
  }
  Result<platform::Thumbnail> WindowThumbnail(std::uint32_t windowID, int maxWidth) override {
    std::lock_guard lock(mu_);
    thumbRequests_.push_back({windowID, maxWidth});
    if (auto f = failures_->Check(FakeOp::kWindowThumbnail); !f) {
      return std::unexpected(f.error());
    }
    return thumbnail_;
  }
  Result<> FocusWindow(std::uint32_t windowID) override {
    std::lock_guard lock(mu_);
    focused_.push_back(windowID);
    return failures_->Check(FakeOp::kFocusWindow);
  }
  // A successful resize also changes the size ListWindows reports.
  Result<> ResizeWindow(std::uint32_t windowID, double width, double height) override {
    std::lock_guard lock(mu_);
    resizes_.push_back({windowID, width, height});
    if (auto f = failures_->Check(FakeOp::kResizeWindow); !f) return f;
    for (auto& w : windows_) {
      if (w.window_id == windowID) w.bounds.width = width, w.bounds.height = height;
    }
    return {};
  }

 private:
  template <class T>
  T get(const T& member) const {
    std::lock_guard lock(mu_);
    return member;
  }

  std::shared_ptr<FakeFailures> failures_;
  mutable std::mutex mu_;
  std::vector<protocol::WindowInfo> windows_;
  platform::Thumbnail thumbnail_;
  std::vector<std::uint32_t> focused_;
  std::vector<Resize> resizes_;
  std::vector<ThumbnailRequest> thumbRequests_;
  std::vector<std::shared_ptr<FakeStream>> streams_;
};

}  // namespace corvane::testing
