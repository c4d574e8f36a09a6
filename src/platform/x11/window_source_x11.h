// The windows of an X11 desktop: listing, and the capture and arrangement
// parts that streams, thumbnails, focus and resize go to.
//
// ListWindows reads the window manager's stacking list (_NET_CLIENT_LIST_STACKING,
// topmost first); without a window manager that keeps one, the mapped
// children of the root that carry WM_STATE (the client window inside a
// frame of a window manager without the list). A window is listed when it
// is viewable or minimized, is not a dock, desktop, toolbar, menu, utility,
// splash or notification window (nor another menu-like type), has a title
// or an owner (WM_TRANSIENT_FOR), is not one of this process's
// (_NET_WM_PID), is at least 2x2 and has an app name. Its bounds are in root
// coordinates and include the frame (_NET_FRAME_EXTENTS).
//
// Any thread. While the X server is away every operation fails with
// kDisplayGoneText; the connection is reopened when it is back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/window_source.h"
#include "platform/x11/x_connection.h"

namespace corvane::platform::x11 {

class X11Capture;
class X11Arranger;

// What a part that is not there answers.
inline constexpr std::string_view kNotAvailableText = "not available on this X11 host";

// The app name of a window: the file name of `appPath` without its extension
// (the text after its last dot), else the WM_CLASS class, else the title.
std::string AppNameFor(std::string_view appPath, std::string_view wmClass, std::string_view title);
// The executable of process `pid` (the target of /proc/PID/exe, without the
// " (deleted)" of a replaced file); empty when it cannot be read.
std::string ProcessExe(std::int64_t pid);

// The client windows that ListWindows looks at, topmost first, before its
// rules.
Result<std::vector<XWindow>> ClientWindows(XConnection& c);

class X11WindowSource final : public WindowSource {
 public:
  // `display` is shared with the provider's other parts that list; `capture`
  // and `arranger` may be null (their operations then fail with
  // kNotAvailableText) and must outlive the source.
  X11WindowSource(std::shared_ptr<XDisplay> display, X11Capture* capture, X11Arranger* arranger);

  Result<std::vector<protocol::WindowInfo>> ListWindows() override;
  Result<std::shared_ptr<StreamController>> StartWindowStream(std::stop_token stop,
                                                              const StreamOptions& opts,
                                                              FrameCallback onFrame) override;
  Result<Thumbnail> WindowThumbnail(std::uint32_t windowID, int maxWidth) override;
  Result<> FocusWindow(std::uint32_t windowID) override;
  Result<> ResizeWindow(std::uint32_t windowID, double width, double height) override;

 private:
  std::shared_ptr<XDisplay> display_;
  X11Capture* capture_;
  X11Arranger* arranger_;
};

}  // namespace corvane::platform::x11
