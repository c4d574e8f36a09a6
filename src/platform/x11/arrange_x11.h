// Bringing windows to the front, resizing and moving them on an X11 desktop.
//
// With a window manager (one that names itself through
// _NET_SUPPORTING_WM_CHECK) the arranger asks it: focus through a
// _NET_ACTIVE_WINDOW client message as a pager would (which also raises and
// de-iconifies), size and position through _NET_MOVERESIZE_WINDOW when it
// supports that, else through a configure request it redirects. Without one
// it maps, raises and focuses the window itself (SetInputFocus) and
// configures it directly.
//
// Sizes and positions are those of the window's outer rectangle, frame
// included (_NET_FRAME_EXTENTS), in root coordinates: the rectangle a window
// listing shows, so that a size read from the listing and given back restores
// the window exactly. A window manager acts on requests later; the calls
// answer once the requests have reached the server.
//
// Any thread: the arranger has its own connection (reopened after the server
// comes back) and a mutex around its requests.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/window_mover.h"
#include "platform/x11/x_connection.h"
#include "protocol/records.h"
#include "util/error.h"

namespace corvane::platform::x11 {

inline constexpr std::string_view kBadWindowSizeText = "窗口大小不对";

// "窗口 %d 不在了": the error of every operation on a window that does not
// exist, or on an id that is not a window (0, or a display id).
std::string WindowGoneText(std::uint32_t windowID);

// Whether `id` can be an X window (1..0x7FFFFFFF); other ids are displays.
inline bool IsWindowID(std::uint32_t id) { return id != 0 && (id & 0x80000000u) == 0; }

// The outer rectangle of `window` in root coordinates, frame included; an
// error when the window does not exist.
Result<protocol::Rect> OuterRect(XConnection& c, XWindow window);

class X11Arranger final : public WindowMover {
 public:
  // `display` as for XConnection::Open (empty: $DISPLAY).
  explicit X11Arranger(std::string display);
  ~X11Arranger() override;
  X11Arranger(const X11Arranger&) = delete;
  X11Arranger& operator=(const X11Arranger&) = delete;

  // Raises and focuses the window, de-iconifying it first.
  Result<> FocusWindow(std::uint32_t windowID);
  // Gives the window's outer rectangle this size (truncated to whole
  // pixels), its top-left corner staying where it is. Below 1 in either
  // direction: kBadWindowSizeText.
  Result<> ResizeWindow(std::uint32_t windowID, double width, double height);
  // Puts the outer rectangle's top-left corner at (x, y).
  Result<> MoveWindow(std::uint32_t windowID, double x, double y) override;

 private:
  Result<std::shared_ptr<XConnection>> connection();

  std::mutex mu_;
  XDisplay display_;
};

}  // namespace corvane::platform::x11
