#include "platform/capture_loop.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include "util/log.h"

namespace corvane::platform {

StreamOptions NormaliseStreamOptions(StreamOptions opts) {
  if (opts.MaxFPS <= 0) opts.MaxFPS = 30;
  opts.MaxFPS = std::min(opts.MaxFPS, 60);
  if (opts.MaxWidth <= 0) opts.MaxWidth = 1920;
  if (opts.Quality <= 0) opts.Quality = 75;
  opts.Quality = std::min(opts.Quality, 100);
  return opts;
}

void StreamCtrl::Update(const StreamOptions& opts) {
  std::lock_guard lock(mu_);
  const std::uint32_t id = opts_.WindowID;
  opts_ = NormaliseStreamOptions(opts);
  opts_.WindowID = id;
}

StreamOptions StreamCtrl::Options() const {
  std::lock_guard lock(mu_);
  return opts_;
}

bool StopWaiter::Wait(std::stop_token stop, std::chrono::nanoseconds d) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

std::string CaptureFailureLine(std::string_view system, std::uint32_t windowID,
                               std::string_view error) {
  return fmt::format("{} 图形: 窗口 {} 截图失败：{}", system, windowID, error);
}

void RunCaptureLoop(std::stop_token stop, std::uint32_t windowID, ShotSource& source,
                    const StreamCtrl& ctrl, JpegFrameEncoder& encoder, const FrameCallback& onFrame,
                    const CaptureLoopConfig& config) {
  StopWaiter ownWaiter;
  LoopWaiter& waiter = config.waiter != nullptr ? *config.waiter : ownWaiter;
  const util::Clock& clock = *config.clock;
  auto log = [&](const std::string& line) {
    if (config.log) {
      config.log(line);
    } else {
      util::LogLine(line);
    }
  };

  std::uint64_t seq = 0;
  bool delivered = false;
  std::uint64_t lastHash = 0;
  util::SysTime lastDelivery{};
  std::optional<std::string> lastLogged;
  bool lastPassFailed = false;
  // The last delivered JPEG (still in the encoder's buffer) and the
  // settings it was made with.
  struct Sent {
    bool valid = false;
    int width = 0;
    int height = 0;
    int maxWidth = 0;
    int quality = 0;
  } sent;

  while (!stop.stop_requested()) {
    const StreamOptions opts = ctrl.Options();
    const util::SysTime started = clock.Now();
    auto refreshDue = [&] { return !delivered || clock.Now() - lastDelivery >= config.refresh; };

    std::optional<std::string> failure;
    CapturePass pass;
    // A source that watched its target change nothing needs no grab at all
    // until the refresh frame; after a failure the next pass always grabs.
    if (lastPassFailed || refreshDue() || source.MaybeChanged(opts.ShowCursor)) {
      pass.grabbed = true;
      Result<Shot> shot = source.Take(opts.ShowCursor);
      if (!shot) {
        failure = shot.error().text;
      } else if (!delivered || shot->hash != lastHash || refreshDue()) {
        // The refresh of an unchanged picture at unchanged settings sends the
        // last JPEG again instead of encoding the same one.
        const bool same = delivered && sent.valid && shot->hash == lastHash &&
                          opts.MaxWidth == sent.maxWidth && opts.Quality == sent.quality;
        CapturedFrame frame;
        if (same) {
          const std::span<const std::uint8_t> last = encoder.Last();
          frame.Data.assign(last.begin(), last.end());
        } else {
          Result<EncodedJpeg> jpeg = encoder.Encode(shot->pixels, opts.MaxWidth, opts.Quality);
          if (jpeg) {
            pass.encoded = true;
            sent = {true, jpeg->width, jpeg->height, opts.MaxWidth, opts.Quality};
            frame.Data = std::move(jpeg->data);
          } else {
            sent.valid = false;
            failure = jpeg.error().text;
          }
        }
        if (!failure) {
          if (stop.stop_requested()) break;
          frame.Seq = ++seq;
          frame.WindowID = windowID;
          frame.Width = static_cast<std::uint32_t>(sent.width);
          frame.Height = static_cast<std::uint32_t>(sent.height);
          frame.Codec = 1;
          frame.Keyframe = false;
          lastDelivery = clock.Now();
          frame.TimestampUs = static_cast<std::uint64_t>(util::UnixMicros(lastDelivery));
          lastHash = shot->hash;
          delivered = true;
          lastLogged.reset();
          pass.delivered = true;
          onFrame(std::move(frame));
        }
      }
    }
    lastPassFailed = failure.has_value();
    pass.failed = lastPassFailed;
    if (config.onPass) config.onPass(pass);

    std::chrono::nanoseconds wait;
    if (failure) {
      if (lastLogged != failure) {
        log(CaptureFailureLine(config.system, windowID, *failure));
        lastLogged = failure;
      }
      wait = config.errorRetry;
    } else {
      const std::chrono::nanoseconds period =
          std::chrono::nanoseconds(std::chrono::seconds(1)) / opts.MaxFPS;
      const auto elapsed = std::max<std::chrono::nanoseconds>(clock.Now() - started, {});
      wait = std::max<std::chrono::nanoseconds>(period - elapsed, std::chrono::milliseconds(1));
    }
    if (!waiter.Wait(stop, wait)) break;
  }
}

}  // namespace corvane::platform
