// One running window stream: the options it was started with and the
// frames it delivers.
//
// A stream runs from StartWindowStream until its stop token is signalled;
// the StreamController is only a handle for changing it on the way and may
// outlive the stream (calls then have no effect). Frame callbacks run on the
// stream's capture thread, one at a time, and must not block for long; no
// frame is delivered once the stop has been observed by the capture thread.
#pragma once

#include <cstdint>
#include <functional>

#include "protocol/records.h"
#include "util/error.h"

namespace corvane::platform {

struct StreamOptions {
  std::uint32_t WindowID = 0;
  int MaxFPS = 0;
  int MaxWidth = 0;
  int Quality = 0;
  bool ShowCursor = false;
  std::uint8_t Codec = 0;
  int FitWidth = 0;
  int FitHeight = 0;
  bool FitExact = false;
};

struct CapturedFrame {
  std::uint64_t Seq = 0;
  std::uint32_t WindowID = 0;
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::uint64_t TimestampUs = 0;
  std::uint8_t Codec = 0;
  bool Keyframe = false;
  protocol::Bytes Data;
};

using FrameCallback = std::function<void(CapturedFrame)>;

// Fits the captured display to a client's screen size.
class DisplayFitter {
 public:
  virtual ~DisplayFitter() = default;
  virtual Result<> SetDisplayFit(int width, int height, bool exact) = 0;
};

// Makes the encoder start over with a keyframe.
class KeyframeRequester {
 public:
  virtual ~KeyframeRequester() = default;
  virtual void RequestKeyframe() = 0;
};

// Callable from any thread. The optional parts are owned by the controller
// and null where its encoder or capturer has no such control.
class StreamController {
 public:
  virtual ~StreamController() = default;
  virtual void Update(const StreamOptions& opts) = 0;
  virtual StreamOptions Options() const = 0;

  virtual DisplayFitter* displayFitter() { return nullptr; }
  virtual KeyframeRequester* keyframes() { return nullptr; }
};

}  // namespace corvane::platform
