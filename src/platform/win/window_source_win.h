// The windows of a Windows host: listing, streams and thumbnails, with focus
// and resize handed to the arranger.
//
// ListWindows walks EnumWindows in its order (topmost first) and keeps a
// window when it is visible and not cloaked, is no tool window, has a title
// or an owner, belongs to another process than this one, is at least 2x2
// and has an app name (its program's file name without the extension, else
// its title). It never fails; without the functions it needs the list is
// empty.
//
// Each stream runs the capture loop on a thread of its own, with a WIC JPEG
// encoder of that thread; thumbnails grab and encode on the caller's thread.
//
// Any thread. No Windows header here.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/capture_loop.h"
#include "platform/stream_threads.h"
#include "platform/win/capture_grab_win.h"
#include "platform/window_source.h"
#include "util/clock.h"

namespace corvane::platform::win {

class WinArranger;

// The system the capture loop's failure lines name.
inline constexpr std::string_view kCaptureSystem = "Windows";

// The app name of a window: the file name of `appPath` (after its last
// backslash or slash) without its extension (from its last dot), else the
// title when the path is empty.
std::string AppNameFor(std::string_view appPath, std::string_view title);

class WinWindowSource final : public WindowSource {
 public:
  struct Config : CaptureStreamSettings {
    GrabOptions grab;
  };

  // `arranger` may be null (focus and resize then fail) and must outlive
  // the source.
  explicit WinWindowSource(WinArranger* arranger);
  WinWindowSource(WinArranger* arranger, Config config);
  ~WinWindowSource() override;
  WinWindowSource(const WinWindowSource&) = delete;
  WinWindowSource& operator=(const WinWindowSource&) = delete;

  Result<std::vector<protocol::WindowInfo>> ListWindows() override;
  // Resolves the target first (a window that is gone fails at once and
  // starts nothing), then captures it on a new thread until `stop` is
  // signalled or the source is closed.
  Result<std::shared_ptr<StreamController>> StartWindowStream(std::stop_token stop,
                                                              const StreamOptions& opts,
                                                              FrameCallback onFrame) override;
  // A JPEG of the target without the pointer, at most `maxWidth` wide (480
  // when not positive), quality 70.
  Result<Thumbnail> WindowThumbnail(std::uint32_t windowID, int maxWidth) override;
  Result<> FocusWindow(std::uint32_t windowID) override;
  Result<> ResizeWindow(std::uint32_t windowID, double width, double height) override;

  // Stops every stream and waits for its thread; later starts fail.
  void Close();
  // Streams whose thread still runs.
  int running() const;

 private:
  WinArranger* arranger_;
  Config config_;
  StreamThreads streams_;
};

}  // namespace corvane::platform::win
