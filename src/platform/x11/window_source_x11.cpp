#include "platform/x11/window_source_x11.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "platform/x11/arrange_x11.h"
#include "platform/x11/capture_x11.h"
#include "platform/x11/x_request.h"
#include "util/utf8.h"

namespace corvane::platform::x11 {
namespace {

constexpr std::uint32_t kWmStateIconic = 3;
constexpr std::uint32_t kMaxProperty = 1u << 16;  // 32-bit units; titles and lists are small

// The types of windows that are part of the desktop's furniture or of
// another window (menus, tooltips), never windows of their own.
constexpr std::array kSkippedTypes = {
    Atom::NET_WM_WINDOW_TYPE_DOCK,         Atom::NET_WM_WINDOW_TYPE_DESKTOP,
    Atom::NET_WM_WINDOW_TYPE_TOOLBAR,      Atom::NET_WM_WINDOW_TYPE_MENU,
    Atom::NET_WM_WINDOW_TYPE_UTILITY,      Atom::NET_WM_WINDOW_TYPE_SPLASH,
    Atom::NET_WM_WINDOW_TYPE_NOTIFICATION, Atom::NET_WM_WINDOW_TYPE_DROPDOWN_MENU,
    Atom::NET_WM_WINDOW_TYPE_POPUP_MENU,   Atom::NET_WM_WINDOW_TYPE_TOOLTIP,
    Atom::NET_WM_WINDOW_TYPE_COMBO,        Atom::NET_WM_WINDOW_TYPE_DND,
};
// The types of windows of their own.
constexpr std::array kOwnTypes = {Atom::NET_WM_WINDOW_TYPE_NORMAL, Atom::NET_WM_WINDOW_TYPE_DIALOG};

// A window's type is the first entry of its type list that we know (the
// list goes from the most to the least specific).
bool SkippedType(XConnection& c, const std::vector<std::uint32_t>& types) {
  for (std::uint32_t t : types) {
    auto is = [&](Atom a) { return c.atom(a) == t; };
    if (std::ranges::any_of(kOwnTypes, is)) return false;
    if (std::ranges::any_of(kSkippedTypes, is)) return true;
  }
  return false;
}

// Whether `window` carries WM_STATE; its descendants are searched (a few
// levels) when `window` is a frame of a window manager.
Result<XWindow> ClientOf(XConnection& c, XWindow window, int depth) {
  auto st = c.GetProperty(window, c.atom(Atom::WM_STATE), 0, 2);
  if (!st) return std::unexpected(st.error());
  if (st->type != XCB_NONE) return window;
  if (depth == 0) return XWindow{0};
  auto tree = Reply(c, xcb_query_tree_reply, xcb_query_tree(c.raw(), window), "QueryTree");
  if (!tree) return std::unexpected(tree.error());
  const xcb_window_t* kids = xcb_query_tree_children(tree->get());
  int n = xcb_query_tree_children_length(tree->get());
  for (int i = n - 1; i >= 0; --i) {
    auto found = ClientOf(c, kids[i], depth - 1);
    if (found && *found != 0) return found;
  }
  return XWindow{0};
}

// The candidates, topmost first: the window manager's stacking list, its
// client list when it keeps only that, else the mapped children of the root
// that carry WM_STATE (or hold a client window that does).
Result<std::vector<XWindow>> Candidates(XConnection& c) {
  for (Atom list : {Atom::NET_CLIENT_LIST_STACKING, Atom::NET_CLIENT_LIST}) {
    auto p = c.GetProperty(c.root(), c.atom(list), XCB_ATOM_WINDOW);
    if (!p) return std::unexpected(p.error());
    if (p->type == XCB_NONE) continue;
    std::vector<XWindow> ids = p->Cardinals();
    std::ranges::reverse(ids);  // the lists go from bottom to top
    return ids;
  }
  auto tree = Reply(c, xcb_query_tree_reply, xcb_query_tree(c.raw(), c.root()), "QueryTree");
  if (!tree) return std::unexpected(tree.error());
  const xcb_window_t* kids = xcb_query_tree_children(tree->get());
  const int n = xcb_query_tree_children_length(tree->get());
  std::vector<xcb_get_window_attributes_cookie_t> cookies;
  cookies.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) cookies.push_back(xcb_get_window_attributes(c.raw(), kids[i]));
  std::vector<XWindow> ids;
  for (int i = n - 1; i >= 0; --i) {
    auto attr = Reply(c, xcb_get_window_attributes_reply, cookies[static_cast<std::size_t>(i)],
                      "GetWindowAttributes");
    if (!attr || (*attr)->map_state == XCB_MAP_STATE_UNMAPPED) continue;
    if ((*attr)->override_redirect) continue;
    if (auto client = ClientOf(c, kids[i], 2); client && *client != 0) ids.push_back(*client);
  }
  return ids;
}

// The requests of one window, all sent before the first answer is read.
struct Pending {
  XWindow id = 0;
  xcb_get_window_attributes_cookie_t attr{};
  xcb_get_geometry_cookie_t geometry{};
  xcb_translate_coordinates_cookie_t origin{};
  xcb_get_property_cookie_t type{}, netName{}, wmName{}, transient{}, pid{}, netState{}, wmState{},
      extents{}, wmClass{};
};

Pending Send(XConnection& c, XWindow w) {
  xcb_connection_t* x = c.raw();
  auto prop = [&](Atom a, XAtom type = XCB_GET_PROPERTY_TYPE_ANY) {
    return xcb_get_property(x, 0, w, c.atom(a), type, 0, kMaxProperty);
  };
  Pending p;
  p.id = w;
  p.attr = xcb_get_window_attributes(x, w);
  p.geometry = xcb_get_geometry(x, w);
  p.origin = xcb_translate_coordinates(x, w, c.root(), 0, 0);
  p.type = prop(Atom::NET_WM_WINDOW_TYPE, XCB_ATOM_ATOM);
  p.netName = prop(Atom::NET_WM_NAME);
  p.wmName = prop(Atom::WM_NAME);
  p.transient = prop(Atom::WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
  p.pid = prop(Atom::NET_WM_PID, XCB_ATOM_CARDINAL);
  p.netState = prop(Atom::NET_WM_STATE, XCB_ATOM_ATOM);
  p.wmState = prop(Atom::WM_STATE);
  p.extents = prop(Atom::NET_FRAME_EXTENTS, XCB_ATOM_CARDINAL);
  p.wmClass = prop(Atom::WM_CLASS, XCB_ATOM_STRING);
  return p;
}

// Reads every answer of `p` (all of them, so that none is left behind in
// the connection) and makes the window's entry, or nothing when it is not
// listed or has gone meanwhile.
std::optional<protocol::WindowInfo> Collect(XConnection& c, const Pending& p, XWindow active,
                                            std::int64_t ownPid) {
  auto attr = Reply(c, xcb_get_window_attributes_reply, p.attr, "GetWindowAttributes");
  auto geo = Reply(c, xcb_get_geometry_reply, p.geometry, "GetGeometry");
  auto origin = Reply(c, xcb_translate_coordinates_reply, p.origin, "TranslateCoordinates");
  auto type = PropertyReply(c, p.type);
  auto netName = PropertyReply(c, p.netName);
  auto wmName = PropertyReply(c, p.wmName);
  auto transient = PropertyReply(c, p.transient);
  auto pid = PropertyReply(c, p.pid);
  auto netState = PropertyReply(c, p.netState);
  auto wmState = PropertyReply(c, p.wmState);
  auto extents = PropertyReply(c, p.extents);
  auto wmClass = PropertyReply(c, p.wmClass);
  if (!attr || !geo || !origin || !type || !netName || !wmName || !transient || !pid || !netState ||
      !wmState || !extents || !wmClass) {
    return std::nullopt;  // gone between the list and the questions
  }

  const std::vector<std::uint32_t> states = netState->Cardinals();
  const std::vector<std::uint32_t> icccm = wmState->Cardinals();
  const bool hidden = std::ranges::find(states, c.atom(Atom::NET_WM_STATE_HIDDEN)) != states.end();
  const bool iconic = !icccm.empty() && icccm[0] == kWmStateIconic;
  const bool minimized = hidden || iconic;
  if ((*attr)->map_state != XCB_MAP_STATE_VIEWABLE && !minimized) return std::nullopt;
  if (SkippedType(c, type->Cardinals())) return std::nullopt;

  std::string title = netName->Text();
  if (title.empty()) {
    title = wmName->Text();
    if (wmName->type == XCB_ATOM_STRING) title = util::Latin1ToUtf8(title);
  }
  const std::vector<std::uint32_t> owners = transient->Cardinals();
  const bool owned = !owners.empty() && owners[0] != 0 && owners[0] != c.root();
  if (title.empty() && !owned) return std::nullopt;

  const std::vector<std::uint32_t> pids = pid->Cardinals();
  const std::int64_t windowPid = pids.empty() ? 0 : static_cast<std::int64_t>(pids[0]);
  if (windowPid != 0 && windowPid == ownPid) return std::nullopt;

  const int width = (*geo)->width;
  const int height = (*geo)->height;
  if (width < 2 || height < 2) return std::nullopt;

  protocol::WindowInfo w;
  w.window_id = p.id;
  w.pid = windowPid;
  w.app_path = ProcessExe(windowPid);
  std::string klass;
  if (std::string raw(wmClass->data.begin(), wmClass->data.end()); !raw.empty()) {
    // "instance\0class\0"
    auto nul = raw.find('\0');
    if (nul != std::string::npos) klass = raw.substr(nul + 1, raw.find('\0', nul + 1) - nul - 1);
  }
  w.app_name = AppNameFor(w.app_path, klass, title);
  if (w.app_name.empty()) return std::nullopt;
  w.title = std::move(title);

  // The frame the window manager puts around it: left, right, top, bottom.
  std::vector<std::uint32_t> frame = extents->Cardinals();
  frame.resize(4, 0);
  const int border = (*geo)->border_width;
  const double left = frame[0] + border, right = frame[1] + border;
  const double top = frame[2] + border, bottom = frame[3] + border;
  w.bounds = protocol::Rect{.x = (*origin)->dst_x - left,
                            .y = (*origin)->dst_y - top,
                            .width = width + left + right,
                            .height = height + top + bottom};
  w.minimized = minimized;
  w.focused = active != 0 && active == p.id;
  w.is_popup = owned;
  return w;
}

// The window that has the focus: the window manager's active window, else
// (no window manager keeps one) the input focus.
XWindow ActiveWindow(XConnection& c) {
  auto active = c.GetProperty(c.root(), c.atom(Atom::NET_ACTIVE_WINDOW), XCB_ATOM_WINDOW);
  if (active && active->type != XCB_NONE) {
    auto v = active->Cardinals();
    return v.empty() ? 0 : v[0];
  }
  auto focus = Reply(c, xcb_get_input_focus_reply, xcb_get_input_focus(c.raw()), "GetInputFocus");
  if (!focus) return 0;
  return (*focus)->focus;
}

}  // namespace

Result<std::vector<XWindow>> ClientWindows(XConnection& c) { return Candidates(c); }

std::string AppNameFor(std::string_view appPath, std::string_view wmClass, std::string_view title) {
  if (!appPath.empty()) {
    std::string_view file = appPath.substr(appPath.find_last_of('/') + 1);
    if (auto dot = file.find_last_of('.'); dot != std::string_view::npos)
      file = file.substr(0, dot);
    if (!file.empty()) return std::string(file);
  }
  if (!wmClass.empty()) return std::string(wmClass);
  return std::string(title);
}

std::string ProcessExe(std::int64_t pid) {
  if (pid <= 0) return {};
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return {};
  std::string s = target.string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (s.ends_with(kDeleted)) s.resize(s.size() - kDeleted.size());
  return s;
}

X11WindowSource::X11WindowSource(std::shared_ptr<XDisplay> display, X11Capture* capture,
                                 X11Arranger* arranger)
    : display_(std::move(display)), capture_(capture), arranger_(arranger) {}

Result<std::vector<protocol::WindowInfo>> X11WindowSource::ListWindows() {
  auto conn = display_->Connection();
  if (!conn) return std::unexpected(conn.error());
  XConnection& c = **conn;
  auto ids = Candidates(c);
  if (!ids) return std::unexpected(ids.error());
  const XWindow active = ActiveWindow(c);
  const std::int64_t ownPid = ::getpid();
  std::vector<Pending> pending;
  pending.reserve(ids->size());
  for (XWindow w : *ids) pending.push_back(Send(c, w));
  std::vector<protocol::WindowInfo> out;
  for (const Pending& p : pending) {
    if (auto w = Collect(c, p, active, ownPid)) out.push_back(std::move(*w));
  }
  if (c.Lost()) return Fail(std::string(kDisplayGoneText));
  return out;
}

Result<std::shared_ptr<StreamController>> X11WindowSource::StartWindowStream(
    std::stop_token stop, const StreamOptions& opts, FrameCallback onFrame) {
  if (capture_ == nullptr) return Fail(std::string(kNotAvailableText));
  return capture_->StartWindowStream(std::move(stop), opts, std::move(onFrame));
}

Result<Thumbnail> X11WindowSource::WindowThumbnail(std::uint32_t windowID, int maxWidth) {
  if (capture_ == nullptr) return Fail(std::string(kNotAvailableText));
  return capture_->WindowThumbnail(windowID, maxWidth);
}

Result<> X11WindowSource::FocusWindow(std::uint32_t windowID) {
  if (arranger_ == nullptr) return Fail(std::string(kNotAvailableText));
  return arranger_->FocusWindow(windowID);
}

Result<> X11WindowSource::ResizeWindow(std::uint32_t windowID, double width, double height) {
  if (arranger_ == nullptr) return Fail(std::string(kNotAvailableText));
  return arranger_->ResizeWindow(windowID, width, height);
}

}  // namespace corvane::platform::x11
