#include "platform/x11/display_lister_x11.h"

#include <fmt/format.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>

#include "platform/x11/x_request.h"

namespace corvane::platform::x11 {
namespace {

constexpr std::uint32_t kDisplayIDBase = 0x80000000u;
constexpr std::uint32_t kAllDisplaysID = 0x80000063u;

protocol::Rect RectOf(const MonitorRect& m) {
  return protocol::Rect{.x = static_cast<double>(m.x),
                        .y = static_cast<double>(m.y),
                        .width = static_cast<double>(m.width),
                        .height = static_cast<double>(m.height)};
}

}  // namespace

void SortMonitors(std::vector<MonitorRect>& monitors) {
  std::erase_if(monitors, [](const MonitorRect& m) { return m.width <= 0 || m.height <= 0; });
  std::ranges::stable_sort(monitors, [](const MonitorRect& a, const MonitorRect& b) {
    if (a.primary != b.primary) return a.primary;
    if (a.x != b.x) return a.x < b.x;
    return a.y < b.y;
  });
}

std::vector<protocol::DisplayInfo> DisplaysOf(std::vector<MonitorRect> monitors,
                                              const protocol::Rect& screen) {
  SortMonitors(monitors);
  std::vector<protocol::DisplayInfo> out;
  if (monitors.empty()) {
    out.push_back(
        {.display_id = kDisplayIDBase + 1, .name = "整个桌面", .main = true, .bounds = screen});
    return out;
  }
  if (monitors.size() == 1) {
    out.push_back({.display_id = kDisplayIDBase + 1,
                   .name = "主显示器",
                   .main = true,
                   .bounds = RectOf(monitors[0])});
    return out;
  }
  // Sorted, so a primary is first; without one the first stands for it.
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const bool main = i == 0;
    const auto n = static_cast<std::uint32_t>(i + 1);
    out.push_back({.display_id = kDisplayIDBase + n,
                   .name = main ? std::string("主显示器") : fmt::format("显示器 {}", n),
                   .main = main,
                   .bounds = RectOf(monitors[i])});
  }
  if (screen.width > 0 && screen.height > 0) {
    out.push_back(
        {.display_id = kAllDisplaysID, .name = "所有显示器", .main = false, .bounds = screen});
  }
  return out;
}

Result<std::vector<MonitorRect>> ReadMonitors(XConnection& c) {
  std::vector<MonitorRect> out;
  const ExtensionInfo& randr = c.extension(Extension::RandR);
  if (!randr.present || (randr.majorVersion == 1 && randr.minorVersion < 5)) return out;
  auto reply = Reply(c, xcb_randr_get_monitors_reply, xcb_randr_get_monitors(c.raw(), c.root(), 1),
                     "RRGetMonitors");
  if (!reply) return std::unexpected(reply.error());
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply->get()); it.rem > 0;
       xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t& m = *it.data;
    out.push_back(
        {.x = m.x, .y = m.y, .width = m.width, .height = m.height, .primary = m.primary != 0});
  }
  return out;
}

X11DisplayLister::X11DisplayLister(std::shared_ptr<XDisplay> display)
    : display_(std::move(display)) {}

Result<std::vector<protocol::DisplayInfo>> X11DisplayLister::ListDisplays() {
  auto conn = display_->Connection();
  if (!conn) return std::unexpected(conn.error());
  XConnection& c = **conn;
  // The screen's size now: RandR may have changed it since the connection opened.
  auto geo = Reply(c, xcb_get_geometry_reply, xcb_get_geometry(c.raw(), c.root()), "GetGeometry");
  if (!geo) return std::unexpected(geo.error());
  auto monitors = ReadMonitors(c);
  if (!monitors) return std::unexpected(monitors.error());
  return DisplaysOf(std::move(*monitors),
                    protocol::Rect{.x = 0,
                                   .y = 0,
                                   .width = static_cast<double>((*geo)->width),
                                   .height = static_cast<double>((*geo)->height)});
}

}  // namespace corvane::platform::x11
