// Window and display capture on X11: the streams and thumbnails behind
// X11WindowSource.
//
// Every stream runs on a thread of its own with an X connection of its own,
// so that capture never waits behind listing or input. A window is captured
// with its window manager's frame (its top-level window, as the listing's
// bounds and the input's coordinates have it): from its composite pixmap
// when the server has Composite (its content even when covered), else from
// the part of the root window it covers. Displays come from the root window,
// with the pointer drawn in only when a display stream asks for it. Pixels
// travel through MIT-SHM when the server offers it. Damage is watched, so an
// unchanged window or display costs no grab; it still gets a refresh frame
// every 2 s. Thumbnails share one connection of their own, one at a time.
//
// Threading: every operation may be called from any thread. Frames are
// delivered on the stream's thread (see window_stream.h). The destructor
// stops every stream and waits for its thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/stream_threads.h"
#include "platform/window_source.h"
#include "platform/window_stream.h"
#include "platform/x11/capture_grab_x11.h"
#include "platform/x11/capture_loop.h"
#include "util/clock.h"
#include "util/error.h"

namespace corvane::platform::x11 {

class XConnection;

class X11Capture {
 public:
  struct Config : CaptureStreamSettings {
    // What the streams' grabbers may use (all of it by default).
    GrabberOptions grabber;
  };

  // `display` as for XConnection::Open (empty: $DISPLAY).
  explicit X11Capture(std::string display);
  X11Capture(std::string display, Config config);
  ~X11Capture();
  X11Capture(const X11Capture&) = delete;
  X11Capture& operator=(const X11Capture&) = delete;

  // Resolves the window or display first (a window that does not exist
  // fails at once and starts nothing), then captures it on a new thread
  // until `stop` is signalled or the capture is closed.
  Result<std::shared_ptr<StreamController>> StartWindowStream(std::stop_token stop,
                                                              const StreamOptions& opts,
                                                              FrameCallback onFrame);
  // One JPEG of the window or display without the pointer, at most
  // `maxWidth` pixels wide (480 when not positive), quality 70.
  Result<Thumbnail> WindowThumbnail(std::uint32_t windowID, int maxWidth);

  // Stops every stream and waits for their threads; later starts fail.
  void Close();
  // Streams whose thread is still running.
  int running() const;

 private:
  std::string display_;
  Config config_;
  StreamThreads streams_;

  std::mutex thumbMu_;  // one thumbnail at a time on thumbConn_
  std::shared_ptr<XConnection> thumbConn_;
};

}  // namespace corvane::platform::x11
