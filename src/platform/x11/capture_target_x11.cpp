#include "platform/x11/capture_target_x11.h"

#include <fmt/format.h>
#include <xcb/randr.h>

#include <algorithm>

#include "platform/x11/x_request.h"

namespace corvane::platform::x11 {

std::vector<RootRect> SortedMonitors(XConnection& c) {
  struct Monitor {
    RootRect rect;
    bool primary = false;
  };
  std::vector<Monitor> found;
  const ExtensionInfo& randr = c.extension(Extension::RandR);
  if (randr.present && (randr.majorVersion > 1 || randr.minorVersion >= 5)) {
    auto reply = Reply(c, xcb_randr_get_monitors_reply,
                       xcb_randr_get_monitors(c.raw(), c.root(), 1), "RRGetMonitors");
    if (reply) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(reply->get()); it.rem > 0;
           xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t& m = *it.data;
        if (m.width == 0 || m.height == 0) continue;
        found.push_back({{m.x, m.y, m.width, m.height}, m.primary != 0});
      }
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const Monitor& a, const Monitor& b) {
    if (a.primary != b.primary) return a.primary;
    if (a.rect.x != b.rect.x) return a.rect.x < b.rect.x;
    return a.rect.y < b.rect.y;
  });
  std::vector<RootRect> out;
  out.reserve(found.size());
  for (const Monitor& m : found) out.push_back(m.rect);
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
