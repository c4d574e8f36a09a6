// What a window id means to the capture: a client window (captured through
// its top-level window, the window manager's frame when there is one) or a
// rectangle of the root window for a display.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/x11/x_connection.h"
#include "util/error.h"

namespace corvane::platform::x11 {

struct RootRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const RootRect&) const = default;
};

inline constexpr std::uint32_t kDisplayIDBit = 0x80000000u;
inline constexpr std::uint32_t kAllDisplaysID = 0x80000063u;

// 0 and ids with the top bit set name displays; the rest are X windows.
constexpr bool IsDisplayID(std::uint32_t id) { return id == 0 || (id & kDisplayIDBit) != 0; }

// The root window's size now (RandR may have changed it since the connection
// opened); the size at opening when the server does not answer.
RootRect ScreenRect(XConnection& c);

// The monitors of the screen (RandR), the primary first, then by left edge,
// then by top edge; empty without RandR monitors.
std::vector<RootRect> SortedMonitors(XConnection& c);

// The root rectangle of a display id: the whole screen for 0 and
// kAllDisplaysID, else monitor n (the id without its top bit, from 1) of
// SortedMonitors, the first one when n is 0 or past the end, the whole
// screen when there are none.
RootRect DisplayRect(XConnection& c, std::uint32_t displayID);

// The ancestor of `window` that is a child of the root (the window itself
// without a reparenting window manager). Fails with "窗口 <id> 不在了：<X
// error>" when the window does not exist.
Result<XWindow> TopLevelOf(XConnection& c, XWindow window);

}  // namespace corvane::platform::x11
