// The capture loop of the X11 streams: the host's portable loop
// (platform/capture_loop.h) under the names the X11 parts use, with the X11
// failure line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/capture_loop.h"
#include "platform/x11/jpeg_encode.h"

namespace corvane::platform::x11 {

using X11StreamCtrl = platform::StreamCtrl;
using platform::CaptureLoopConfig;
using platform::CapturePass;
using platform::LoopWaiter;
using platform::NormaliseStreamOptions;
using platform::RunCaptureLoop;
using platform::Shot;
using platform::ShotSource;
using platform::StopWaiter;

// The system the X11 loop's failure lines name.
inline constexpr std::string_view kCaptureSystem = "X11";

// "X11 图形: 窗口 <id> 截图失败：<error>".
inline std::string CaptureFailureLine(std::uint32_t windowID, std::string_view error) {
  return platform::CaptureFailureLine(kCaptureSystem, windowID, error);
}

}  // namespace corvane::platform::x11
