// The host's windows: listing, capture, thumbnails, focus and size.
//
// Any thread, concurrently. Operations on a window that no longer exists
// fail with a text; none of them blocks for longer than one platform call
// (capture runs on the stream's own thread, see window_stream.h).
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <vector>

#include "platform/window_stream.h"
#include "protocol/records.h"
#include "util/error.h"

namespace corvane::platform {

struct Thumbnail {
  protocol::Bytes Jpeg;
  int Width = 0;
  int Height = 0;
};

class WindowSource {
 public:
  virtual ~WindowSource() = default;

  // The windows a client may see, front to back.
  virtual Result<std::vector<protocol::WindowInfo>> ListWindows() = 0;
  // Starts capturing `opts.WindowID`; frames go to `onFrame` until `stop` is
  // signalled. On failure `onFrame` is never called.
  virtual Result<std::shared_ptr<StreamController>> StartWindowStream(std::stop_token stop,
                                                                      const StreamOptions& opts,
                                                                      FrameCallback onFrame) = 0;
  // One JPEG of the window, at most `maxWidth` pixels wide.
  virtual Result<Thumbnail> WindowThumbnail(std::uint32_t windowID, int maxWidth) = 0;
  virtual Result<> FocusWindow(std::uint32_t windowID) = 0;
  virtual Result<> ResizeWindow(std::uint32_t windowID, double width, double height) = 0;
};

}  // namespace corvane::platform
