#include "platform/x11/arrange_x11.h"

#include <fmt/format.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>

#include "platform/x11/x_request.h"

namespace corvane::platform::x11 {
namespace {

// _NET_MOVERESIZE_WINDOW flags: which of x, y, width, height count, and the
// source indication (2: a pager or other tool acting for the user).
constexpr std::uint32_t kMoveResizeX = 1u << 8;
constexpr std::uint32_t kMoveResizeY = 1u << 9;
constexpr std::uint32_t kMoveResizeWidth = 1u << 10;
constexpr std::uint32_t kMoveResizeHeight = 1u << 11;
constexpr std::uint32_t kSourcePager = 2;
constexpr std::uint32_t kNorthWestGravity = 1;

// How long FocusWindow waits for a window manager to hand the focus over.
constexpr auto kFocusWait = std::chrono::milliseconds(250);

// The window that has the input focus now (0 when none or unknown).
XWindow focusWindow(XConnection& c) {
  auto f = Reply(c, xcb_get_input_focus_reply, xcb_get_input_focus(c.raw()), "GetInputFocus");
  return f ? (*f)->focus : 0;
}

// What the window manager of this screen offers, read afresh each time: a
// window manager may come and go while the host runs.
struct WindowManager {
  bool present = false;
  bool activeWindow = false;  // takes _NET_ACTIVE_WINDOW requests
  bool moveResize = false;    // takes _NET_MOVERESIZE_WINDOW requests
};

WindowManager windowManager(XConnection& c) {
  WindowManager wm;
  auto check = c.GetCardinal(c.root(), c.atom(Atom::NET_SUPPORTING_WM_CHECK));
  if (!check || !*check || **check == 0) return wm;
  // A window manager that has gone leaves its root property behind; its
  // check window then no longer exists or no longer points at itself.
  auto self = c.GetCardinal(**check, c.atom(Atom::NET_SUPPORTING_WM_CHECK));
  if (!self || !*self || **self != **check) return wm;
  wm.present = true;
  if (auto supported = c.GetCardinals(c.root(), c.atom(Atom::NET_SUPPORTED))) {
    auto has = [&](Atom a) {
      return std::find(supported->begin(), supported->end(), c.atom(a)) != supported->end();
    };
    wm.activeWindow = has(Atom::NET_ACTIVE_WINDOW);
    wm.moveResize = has(Atom::NET_MOVERESIZE_WINDOW);
  }
  return wm;
}

// Frame extents (left, right, top, bottom) that a window manager put around
// `window`; zeros without a frame.
std::array<std::uint32_t, 4> frameExtents(XConnection& c, XWindow window) {
  std::array<std::uint32_t, 4> e{};
  if (auto v = c.GetCardinals(window, c.atom(Atom::NET_FRAME_EXTENTS)); v && v->size() >= 4) {
    std::copy_n(v->begin(), 4, e.begin());
  }
  return e;
}

Result<> sendToRoot(XConnection& c, XWindow window, XAtom type,
                    const std::array<std::uint32_t, 5>& data, std::string_view what) {
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = window;
  ev.type = type;
  std::copy(data.begin(), data.end(), ev.data.data32);
  auto cookie = xcb_send_event_checked(
      c.raw(), 0, c.root(),
      XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
      reinterpret_cast<const char*>(&ev));
  return Check(c, cookie, what);
}

// The window's attributes, or the missing-window error.
Result<XPtr<xcb_get_window_attributes_reply_t>> attributes(XConnection& c, std::uint32_t id) {
  auto a = Reply(c, xcb_get_window_attributes_reply, xcb_get_window_attributes(c.raw(), id),
                 "GetWindowAttributes");
  if (!a) return Fail(WindowGoneText(id));
  return a;
}

std::uint32_t toPixels(double v) {
  if (!(v > 0)) return 0;
  return static_cast<std::uint32_t>(std::min(std::trunc(v), 32767.0));
}

std::uint32_t asCard(std::int32_t v) { return static_cast<std::uint32_t>(v); }

std::int32_t toCoord(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::int32_t>(std::clamp(std::trunc(v), -32768.0, 32767.0));
}

}  // namespace

std::string WindowGoneText(std::uint32_t windowID) {
  return fmt::format("窗口 {} 不在了", windowID);
}

Result<protocol::Rect> OuterRect(XConnection& c, XWindow window) {
  // All three requests out at once: one round trip, not three.
  auto geoCookie = xcb_get_geometry(c.raw(), window);
  auto trCookie = xcb_translate_coordinates(c.raw(), window, c.root(), 0, 0);
  auto extCookie = xcb_get_property(c.raw(), 0, window, c.atom(Atom::NET_FRAME_EXTENTS),
                                    XCB_ATOM_CARDINAL, 0, 4);
  auto geo = Reply(c, xcb_get_geometry_reply, geoCookie, "GetGeometry");
  auto tr = Reply(c, xcb_translate_coordinates_reply, trCookie, "TranslateCoordinates");
  auto ext = Reply(c, xcb_get_property_reply, extCookie, "GetProperty");
  if (!geo || !tr) return Fail(WindowGoneText(window));
  std::array<std::uint32_t, 4> e{};
  if (ext && (*ext)->format == 32 && xcb_get_property_value_length(ext->get()) >= 16) {
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(ext->get()));
    std::copy_n(v, 4, e.begin());
  }
  return protocol::Rect{
      .x = double((*tr)->dst_x) - e[0],
      .y = double((*tr)->dst_y) - e[2],
      .width = double((*geo)->width) + e[0] + e[1],
      .height = double((*geo)->height) + e[2] + e[3],
  };
}

X11Arranger::X11Arranger(std::string display) : display_(std::move(display), "arrange") {}

X11Arranger::~X11Arranger() = default;

Result<std::shared_ptr<XConnection>> X11Arranger::connection() { return display_.Connection(); }

Result<> X11Arranger::FocusWindow(std::uint32_t windowID) {
  if (!IsWindowID(windowID)) return Fail(WindowGoneText(windowID));
  std::lock_guard lock(mu_);
  auto conn = connection();
  if (!conn) return std::unexpected(conn.error());
  XConnection& c = **conn;
  auto attrs = attributes(c, windowID);
  if (!attrs) return std::unexpected(attrs.error());
  auto failed = [](const Error& e) { return Fail("X11 没让这个窗口到前台：" + e.text); };

  WindowManager wm = windowManager(c);
  if (wm.activeWindow) {
    bool hadFocus = focusWindow(c) == windowID;
    if (!hadFocus) {
      XWindow active = 0;
      if (auto a = c.GetCardinal(c.root(), c.atom(Atom::NET_ACTIVE_WINDOW)); a && *a) {
        active = **a;
      }
      auto r = sendToRoot(c, windowID, c.atom(Atom::NET_ACTIVE_WINDOW),
                          {kSourcePager, XCB_CURRENT_TIME, active, 0, 0}, "SendEvent");
      if (!r) return failed(r.error());
    }
    // Most window managers raise an activated window; ask for it anyway (the
    // manager gets this as a configure request).
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    auto raised = Check(
        c, xcb_configure_window_checked(c.raw(), windowID, XCB_CONFIG_WINDOW_STACK_MODE, &above),
        "ConfigureWindow");
    if (!raised) return failed(raised.error());
    c.Flush();
    // The manager moves the focus when it gets to our request; keys sent
    // before then would reach the window that had it. Wait for it a little
    // (a manager may also refuse, which is not an error).
    if (!hadFocus) {
      auto until = std::chrono::steady_clock::now() + kFocusWait;
      while (focusWindow(c) != windowID && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return {};
  }

  // No window manager: this window's own map, stacking and focus.
  if ((*attrs)->map_state != XCB_MAP_STATE_VIEWABLE) {
    if (auto r = Check(c, xcb_map_window_checked(c.raw(), windowID), "MapWindow"); !r) {
      return failed(r.error());
    }
  }
  const std::uint32_t above = XCB_STACK_MODE_ABOVE;
  if (auto r = Check(
          c, xcb_configure_window_checked(c.raw(), windowID, XCB_CONFIG_WINDOW_STACK_MODE, &above),
          "ConfigureWindow");
      !r) {
    return failed(r.error());
  }
  if (auto r = Check(c,
                     xcb_set_input_focus_checked(c.raw(), XCB_INPUT_FOCUS_POINTER_ROOT, windowID,
                                                 XCB_CURRENT_TIME),
                     "SetInputFocus");
      !r) {
    return failed(r.error());
  }
  c.Flush();
  return {};
}

Result<> X11Arranger::ResizeWindow(std::uint32_t windowID, double width, double height) {
  if (!IsWindowID(windowID)) return Fail(WindowGoneText(windowID));
  std::lock_guard lock(mu_);
  auto conn = connection();
  if (!conn) return std::unexpected(conn.error());
  XConnection& c = **conn;
  if (auto a = attributes(c, windowID); !a) return std::unexpected(a.error());
  if (!(width >= 1) || !(height >= 1)) return Fail(std::string(kBadWindowSizeText));
  auto failed = [](const Error& e) { return Fail("改不了窗口大小：" + e.text); };

  // The request is the outer size; the client gets what the frame leaves.
  auto e = frameExtents(c, windowID);
  auto inner = [](std::uint32_t outer, std::uint32_t frame) {
    return outer > frame ? outer - frame : 1u;
  };
  std::uint32_t w = inner(toPixels(width), e[0] + e[1]);
  std::uint32_t h = inner(toPixels(height), e[2] + e[3]);

  if (windowManager(c).moveResize) {
    auto r = sendToRoot(c, windowID, c.atom(Atom::NET_MOVERESIZE_WINDOW),
                        {kMoveResizeWidth | kMoveResizeHeight | (kSourcePager << 12), 0, 0, w, h},
                        "SendEvent");
    if (!r) return failed(r.error());
  } else {
    const std::array<std::uint32_t, 2> size{w, h};
    auto r = Check(
        c,
        xcb_configure_window_checked(
            c.raw(), windowID, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size.data()),
        "ConfigureWindow");
    if (!r) return failed(r.error());
  }
  c.Flush();
  return {};
}

Result<> X11Arranger::MoveWindow(std::uint32_t windowID, double x, double y) {
  if (!IsWindowID(windowID)) return Fail(WindowGoneText(windowID));
  std::lock_guard lock(mu_);
  auto conn = connection();
  if (!conn) return std::unexpected(conn.error());
  XConnection& c = **conn;
  if (auto a = attributes(c, windowID); !a) return std::unexpected(a.error());
  auto failed = [](const Error& e) { return Fail("改不了窗口位置：" + e.text); };
  std::int32_t px = toCoord(x), py = toCoord(y);

  if (windowManager(c).moveResize) {
    // North-west gravity: (x, y) is where the frame's top-left corner goes.
    auto r = sendToRoot(c, windowID, c.atom(Atom::NET_MOVERESIZE_WINDOW),
                        {kNorthWestGravity | kMoveResizeX | kMoveResizeY | (kSourcePager << 12),
                         asCard(px), asCard(py), 0, 0},
                        "SendEvent");
    if (!r) return failed(r.error());
  } else {
    // Unmanaged windows have no frame: their own corner is the outer one.
    const std::array<std::uint32_t, 2> pos{asCard(px), asCard(py)};
    auto r = Check(c,
                   xcb_configure_window_checked(
                       c.raw(), windowID, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, pos.data()),
                   "ConfigureWindow");
    if (!r) return failed(r.error());
  }
  c.Flush();
  return {};
}

}  // namespace corvane::platform::x11
