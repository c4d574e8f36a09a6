#include "platform/x11/capture_target_x11.h"

#include <fmt/format.h>

#include "platform/x11/display_lister_x11.h"
#include "platform/x11/x_request.h"

namespace corvane::platform::x11 {

std::vector<RootRect> SortedMonitors(XConnection& c) {
  // A server that does not answer has no monitors to offer here.
  std::vector<MonitorRect> monitors = ReadMonitors(c).value_or(std::vector<MonitorRect>{});
  SortMonitors(monitors);
  std::vector<RootRect> out;
  out.reserve(monitors.size());
  for (const MonitorRect& m : monitors) out.push_back({m.x, m.y, m.width, m.height});
  return out;
}

RootRect ScreenRect(XConnection& c) {
  auto geo = Reply(c, xcb_get_geometry_reply, xcb_get_geometry(c.raw(), c.root()), "GetGeometry");
  if (!geo) return {0, 0, c.screenWidth(), c.screenHeight()};
  return {0, 0, (*geo)->width, (*geo)->height};
}

RootRect DisplayRect(XConnection& c, std::uint32_t displayID) {
  const RootRect screen = ScreenRect(c);
  if (displayID == 0 || displayID == kAllDisplaysID) return screen;
  const std::vector<RootRect> monitors = SortedMonitors(c);
  if (monitors.empty()) return screen;
  const std::uint32_t n = displayID & ~kDisplayIDBit;
  if (n == 0 || n > monitors.size()) return monitors.front();
  return monitors[n - 1];
}

Result<XWindow> TopLevelOf(XConnection& c, XWindow window) {
  XWindow current = window;
  // A window tree is shallow; the bound only guards against a server that
  // answers nonsense.
  for (int depth = 0; depth < 64; ++depth) {
    auto tree = Reply(c, xcb_query_tree_reply, xcb_query_tree(c.raw(), current), "QueryTree");
    if (!tree) return Fail(fmt::format("窗口 {} 不在了：{}", window, tree.error().text));
    const XWindow parent = (*tree)->parent;
    if (parent == c.root() || parent == XCB_WINDOW_NONE) return current;
    current = parent;
  }
  return Fail(fmt::format("窗口 {} 不在了：{}", window, "window tree too deep"));
}

}  // namespace corvane::platform::x11
