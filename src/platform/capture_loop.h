// The capture loop of one stream, apart from where its pictures come from
// and which encoder makes its JPEGs:
// paced by the stream's frame rate, skipping pictures that did not change
// (with a refresh frame every so often), encoding the rest as JPEG, logging
// a failure once per distinct error text and retrying after a pause.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/picture.h"
#include "platform/window_stream.h"
#include "util/clock.h"
#include "util/error.h"

namespace corvane::platform {

// Frame rate 1..60 (30 when not positive), width 1920 when not positive,
// quality 1..100 (75 when not positive). Codec and fit pass through.
StreamOptions NormaliseStreamOptions(StreamOptions opts);

// The handle of one stream: its options, changed by Update (normalised, the
// window id kept) and read by the loop at the start of every pass.
class StreamCtrl final : public StreamController {
 public:
  explicit StreamCtrl(const StreamOptions& opts) : opts_(NormaliseStreamOptions(opts)) {}
  void Update(const StreamOptions& opts) override;
  StreamOptions Options() const override;

 private:
  mutable std::mutex mu_;
  StreamOptions opts_;
};

// One picture of a stream's target.
struct Shot {
  PixelView pixels;  // valid until the source's next Take
  std::uint64_t hash = 0;
};

class ShotSource {
 public:
  virtual ~ShotSource() = default;
  // False only when the source knows that nothing it would show with
  // `showCursor` has changed since the last Take (it watches damage); true
  // when it cannot tell.
  virtual bool MaybeChanged(bool showCursor) = 0;
  // A picture of the target, the pointer drawn in when `showCursor` is set
  // and the target is a display.
  virtual Result<Shot> Take(bool showCursor) = 0;
};

// Waits for `d`, or less when `stop` is signalled; false when stopped.
class LoopWaiter {
 public:
  virtual ~LoopWaiter() = default;
  virtual bool Wait(std::stop_token stop, std::chrono::nanoseconds d) = 0;
};

// Waits on a condition variable that the stop token wakes.
class StopWaiter final : public LoopWaiter {
 public:
  bool Wait(std::stop_token stop, std::chrono::nanoseconds d) override;

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
};

// What one pass of the loop did.
struct CapturePass {
  bool grabbed = false;    // a shot was taken
  bool encoded = false;    // a JPEG was encoded (not the last one sent again)
  bool delivered = false;  // a frame went to the callback
  bool failed = false;     // the shot or its encoding failed
};

struct CaptureLoopConfig {
  std::chrono::milliseconds refresh{2000};
  std::chrono::milliseconds errorRetry{500};
  const util::Clock* clock = &util::SystemClock::Instance();
  LoopWaiter* waiter = nullptr;  // a StopWaiter when null
  // The system named in the failure line ("X11", "Windows").
  std::string_view system;
  // Receives "<system> 图形: 窗口 <id> 截图失败：<error>"; the process log
  // when empty.
  std::function<void(std::string_view)> log;
  // Told about every pass, on the loop's thread (for counting passes).
  std::function<void(const CapturePass&)> onPass;
};

// What a window source lets its owner set for the loops of all its streams.
struct CaptureStreamSettings {
  // A frame is sent at least this often even when nothing changed.
  std::chrono::milliseconds refresh{2000};
  // The wait before the next try after a failed shot.
  std::chrono::milliseconds errorRetry{500};
  // Frame timestamps and the refresh rule read this clock.
  const util::Clock* clock = &util::SystemClock::Instance();
  // Where the loop's failure lines go (the process log by default).
  std::function<void(std::string_view)> log;
  // Told about every pass of every stream, on the stream's thread.
  std::function<void(std::uint32_t windowID, const CapturePass& pass)> onPass;

  // The loop of the stream of `windowID`, naming `system` in its failure
  // lines.
  CaptureLoopConfig LoopFor(std::string_view system, std::uint32_t windowID) const {
    CaptureLoopConfig loop;
    loop.system = system;
    loop.refresh = refresh;
    loop.errorRetry = errorRetry;
    loop.clock = clock;
    loop.log = log;
    if (onPass) {
      loop.onPass = [f = onPass, windowID](const CapturePass& p) { f(windowID, p); };
    }
    return loop;
  }
};

// The failure line of a stream, as the loop logs it.
std::string CaptureFailureLine(std::string_view system, std::uint32_t windowID,
                               std::string_view error);

// Runs until `stop` is signalled. Each pass copies the controller's
// options, takes a shot unless the source reports no change and no refresh
// is due, and delivers a JPEG when the picture's hash differs from the last
// delivered one or the refresh interval has passed since that delivery (the
// same bytes again when neither the picture nor the width and quality
// changed).
// Frames count from 1; no frame is delivered once the stop is seen.
void RunCaptureLoop(std::stop_token stop, std::uint32_t windowID, ShotSource& source,
                    const StreamCtrl& ctrl, JpegFrameEncoder& encoder, const FrameCallback& onFrame,
                    const CaptureLoopConfig& config);

}  // namespace corvane::platform
