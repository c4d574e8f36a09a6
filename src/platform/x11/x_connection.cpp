#include "platform/x11/x_connection.h"

#include <poll.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/x11/x_request.h"
#include "util/log.h"
#include "util/utf8.h"

namespace corvane::platform::x11 {
namespace {

constexpr std::array<std::string_view, static_cast<int>(Atom::kCount)> kAtomNames = {
    "UTF8_STRING",
    "WM_STATE",
    "WM_CHANGE_STATE",
    "WM_PROTOCOLS",
    "WM_DELETE_WINDOW",
    "WM_TRANSIENT_FOR",
    "WM_NAME",
    "WM_CLASS",
    "_NET_SUPPORTED",
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_CLIENT_LIST",
    "_NET_CLIENT_LIST_STACKING",
    "_NET_ACTIVE_WINDOW",
    "_NET_WM_NAME",
    "_NET_WM_PID",
    "_NET_WM_ICON",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_MAXIMIZED_VERT",
    "_NET_WM_STATE_MAXIMIZED_HORZ",
    "_NET_WM_STATE_FULLSCREEN",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_DND",
    "_NET_FRAME_EXTENTS",
    "_NET_MOVERESIZE_WINDOW",
    "_NET_CLOSE_WINDOW",
    "_NET_WM_DESKTOP",
    "_NET_CURRENT_DESKTOP",
};

// Asks the server for each extension's version, so that its requests may be
// used on this connection (damage and xfixes refuse requests before it).
void NegotiateExtensions(xcb_connection_t* c, std::array<ExtensionInfo, 6>& ext) {
  xcb_extension_t* ids[] = {&xcb_shm_id,    &xcb_test_id,  &xcb_composite_id,
                            &xcb_damage_id, &xcb_randr_id, &xcb_xfixes_id};
  for (auto* id : ids) xcb_prefetch_extension_data(c, id);
  for (int i = 0; i < 6; ++i) {
    const xcb_query_extension_reply_t* q = xcb_get_extension_data(c, ids[i]);
    if (q == nullptr || !q->present) continue;
    ext[i].majorOpcode = q->major_opcode;
    ext[i].firstEvent = q->first_event;
    ext[i].firstError = q->first_error;
  }
  auto take = [&](Extension e, auto* reply, std::uint32_t major, std::uint32_t minor) {
    if (reply == nullptr) return;
    auto& x = ext[static_cast<int>(e)];
    x.present = true;
    x.majorVersion = major;
    x.minorVersion = minor;
  };
  auto has = [&](Extension e) { return ext[static_cast<int>(e)].majorOpcode != 0; };
  // XFixes first: damage regions are XFixes regions.
  if (has(Extension::XFixes)) {
    XPtr<xcb_xfixes_query_version_reply_t> r(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 6, 0), nullptr));
    take(Extension::XFixes, r.get(), r ? r->major_version : 0, r ? r->minor_version : 0);
  }
  if (has(Extension::Shm)) {
    XPtr<xcb_shm_query_version_reply_t> r(
        xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
    take(Extension::Shm, r.get(), r ? r->major_version : 0, r ? r->minor_version : 0);
  }
  if (has(Extension::XTest)) {
    XPtr<xcb_test_get_version_reply_t> r(
        xcb_test_get_version_reply(c, xcb_test_get_version(c, 2, 2), nullptr));
    take(Extension::XTest, r.get(), r ? r->major_version : 0, r ? r->minor_version : 0);
  }
  if (has(Extension::Composite)) {
    XPtr<xcb_composite_query_version_reply_t> r(
        xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
    take(Extension::Composite, r.get(), r ? r->major_version : 0, r ? r->minor_version : 0);
  }
  if (has(Extension::Damage)) {
    XPtr<xcb_damage_query_version_reply_t> r(
        xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    take(Extension::Damage, r.get(), r ? r->major_version : 0, r ? r->minor_version : 0);
  }
  if (has(Extension::RandR)) {
    XPtr<xcb_randr_query_version_reply_t> r(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 6), nullptr));
    take(Extension::RandR, r.get(), r ? r->major_version : 0, r ? r->minor_version : 0);
  }
}

std::string ConnectionErrorText(int code) {
  switch (code) {
    case XCB_CONN_ERROR:
      return "the X connection failed";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
      return "the X server lacks an extension";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
      return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
      return "an X request was too long";
    case XCB_CONN_CLOSED_PARSE_ERR:
      return "the display name is not valid";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return "the display has no such screen";
    default:
      return "the X connection failed (" + std::to_string(code) + ")";
  }
}

// The displays some XDisplay of this process has seen go and not yet come
// back: every part holds its own XDisplay, and the loss of one server is
// logged once for all of them. Answers whether the mark changed.
bool MarkGone(const std::string& display, bool gone) {
  static std::mutex mu;
  static std::vector<std::string> marked;
  std::lock_guard lk(mu);
  auto it = std::ranges::find(marked, display);
  if (gone == (it != marked.end())) return false;
  if (gone) {
    marked.push_back(display);
  } else {
    marked.erase(it);
  }
  return true;
}

}  // namespace

std::vector<std::uint32_t> Property::Cardinals() const {
  std::vector<std::uint32_t> out;
  if (format != 32 || data.size() < 4) return out;
  out.resize(data.size() / 4);
  std::memcpy(out.data(), data.data(), out.size() * 4);
  return out;
}

std::string Property::Text() const {
  if (format != 8) return {};
  std::string s(data.begin(), data.end());
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

std::string XConnection::DescribeError(std::uint8_t code) {
  static constexpr std::string_view kNames[] = {
      "Success",   "BadRequest", "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",
      "BadCursor", "BadFont",    "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",
      "BadColor",  "BadGC",      "BadIDChoice", "BadName",     "BadLength", "BadImplementation"};
  if (code < std::size(kNames)) return std::string(kNames[code]);
  return "X error " + std::to_string(code);
}

std::string ErrorText(const xcb_generic_error_t* err, std::string_view what) {
  if (err == nullptr) return std::string(what) + ": the X connection is lost";
  std::string s = XConnection::DescribeError(err->error_code);
  if (err->resource_id != 0) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " (resource 0x%x)", err->resource_id);
    s += buf;
  }
  s += " in ";
  s += what;
  return s;
}

Result<std::shared_ptr<XConnection>> XConnection::Open(std::string_view display) {
  std::string name(display);
  if (name.empty()) {
    const char* env = std::getenv("DISPLAY");
    if (env == nullptr || *env == '\0') return Fail("DISPLAY is not set");
    name = env;
  }
  int screen = 0;
  xcb_connection_t* c = nullptr;
  {
    // xcb_connect reads the authority file through libXau, whose file name
    // lives in one static buffer: parts opening their connections on
    // threads of their own take turns.
    static std::mutex connectMu;
    std::lock_guard lk(connectMu);
    c = xcb_connect(name.c_str(), &screen);
  }
  if (int err = xcb_connection_has_error(c); err != 0) {
    xcb_disconnect(c);
    return Fail("cannot open X display " + name + ": " + ConnectionErrorText(err));
  }
  std::shared_ptr<XConnection> x(new XConnection());
  x->conn_ = c;
  x->display_ = name;
  x->screenNumber_ = screen;

  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screen && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0 || it.data == nullptr) return Fail("X display " + name + " has no such screen");
  x->root_ = it.data->root;
  x->rootDepth_ = it.data->root_depth;
  x->rootVisual_ = it.data->root_visual;
  x->screenWidth_ = it.data->width_in_pixels;
  x->screenHeight_ = it.data->height_in_pixels;

  // All atoms in one round trip.
  std::array<xcb_intern_atom_cookie_t, static_cast<int>(Atom::kCount)> cookies{};
  for (std::size_t i = 0; i < kAtomNames.size(); ++i) {
    cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(kAtomNames[i].size()),
                                 kAtomNames[i].data());
  }
  for (std::size_t i = 0; i < kAtomNames.size(); ++i) {
    auto r = Reply(*x, xcb_intern_atom_reply, cookies[i], "InternAtom");
    if (!r) return std::unexpected(r.error());
    x->atoms_[i] = (*r)->atom;
  }
  NegotiateExtensions(c, x->ext_);
  if (x->Lost()) return Fail("X display " + name + " closed the connection");
  return x;
}

XConnection::~XConnection() {
  if (conn_ != nullptr) xcb_disconnect(conn_);
}

bool XConnection::Lost() const {
  if (xcb_connection_has_error(conn_) != 0) return true;
  // A server that has gone shows as a hang-up on the socket before xcb has
  // tried to read from it; looking does not consume anything.
  pollfd p{.fd = xcb_get_file_descriptor(conn_), .events = 0, .revents = 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
  return false;
}

bool XConnection::Flush() { return xcb_flush(conn_) > 0; }

XAtom XConnection::Intern(std::string_view name) {
  {
    std::lock_guard lk(internMu_);
    for (auto& [n, a] : interned_) {
      if (n == name) return a;
    }
  }
  auto r = Reply(*this, xcb_intern_atom_reply,
                 xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
                 "InternAtom");
  if (!r) return 0;
  XAtom a = (*r)->atom;
  std::lock_guard lk(internMu_);
  interned_.emplace_back(std::string(name), a);
  return a;
}

std::string XConnection::AtomName(XAtom a) {
  auto r = Reply(*this, xcb_get_atom_name_reply, xcb_get_atom_name(conn_, a), "GetAtomName");
  if (!r) return {};
  return std::string(xcb_get_atom_name_name(r->get()),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(r->get())));
}

Result<Property> XConnection::GetProperty(XWindow window, XAtom property, XAtom type,
                                          std::uint32_t maxLongs) {
  return PropertyReply(*this, xcb_get_property(conn_, 0, window, property, type, 0, maxLongs));
}

Result<Property> PropertyReply(XConnection& c, xcb_get_property_cookie_t cookie) {
  auto r = Reply(c, xcb_get_property_reply, cookie, "GetProperty");
  if (!r) return std::unexpected(r.error());
  Property p;
  p.type = (*r)->type;
  p.format = (*r)->format;
  if (p.type == XCB_NONE) return p;
  int len = xcb_get_property_value_length(r->get());
  if (len > 0) {
    const auto* v = static_cast<const std::uint8_t*>(xcb_get_property_value(r->get()));
    p.data.assign(v, v + len);
  }
  return p;
}

Result<std::vector<std::uint32_t>> XConnection::GetCardinals(XWindow window, XAtom property) {
  auto p = GetProperty(window, property);
  if (!p) return std::unexpected(p.error());
  return p->Cardinals();
}

Result<std::optional<std::uint32_t>> XConnection::GetCardinal(XWindow window, XAtom property) {
  auto v = GetCardinals(window, property);
  if (!v) return std::unexpected(v.error());
  if (v->empty()) return std::optional<std::uint32_t>{};
  return std::optional<std::uint32_t>((*v)[0]);
}

Result<std::string> XConnection::WindowTitle(XWindow window) {
  auto net = GetProperty(window, atom(Atom::NET_WM_NAME));
  if (!net) return std::unexpected(net.error());
  if (std::string t = net->Text(); !t.empty()) return t;
  auto wm = GetProperty(window, atom(Atom::WM_NAME));
  if (!wm) return std::unexpected(wm.error());
  std::string t = wm->Text();
  if (wm->type == XCB_ATOM_STRING) return util::Latin1ToUtf8(t);
  return t;
}

Result<> XConnection::Check(unsigned int sequence, std::string_view what) {
  xcb_void_cookie_t cookie{sequence};
  XPtr<xcb_generic_error_t> err(xcb_request_check(conn_, cookie));
  if (err) return Fail(ErrorText(err.get(), what));
  if (xcb_connection_has_error(conn_) != 0) return Fail(ErrorText(nullptr, what));
  return {};
}

XDisplay::XDisplay(std::string display, std::string who, const util::Clock& clock,
                   std::chrono::milliseconds retryEvery)
    : display_(std::move(display)), who_(std::move(who)), clock_(clock), retryEvery_(retryEvery) {
  if (display_.empty()) {
    if (const char* env = std::getenv("DISPLAY")) display_ = env;
  }
}

Result<> XDisplay::Open() {
  auto c = XConnection::Open(display_);
  if (!c) return std::unexpected(c.error());
  if (MarkGone(display_, false)) util::Logf("{}: X display {} is back", who_, display_);
  std::lock_guard lk(mu_);
  conn_ = std::move(*c);
  everOpen_ = true;
  lostLogged_ = false;
  return {};
}

Result<std::shared_ptr<XConnection>> XDisplay::Connection() {
  std::lock_guard lk(mu_);
  if (conn_ && !conn_->Lost()) return conn_;
  if (conn_ && !lostLogged_) {
    lostLogged_ = true;
    if (MarkGone(display_, true)) {
      util::Logf("{}: X display {} is gone; retrying until it is back", who_, display_);
    }
  }
  util::SysTime now = clock_.Now();
  if (lastTry_ != util::SysTime{} && now - lastTry_ < retryEvery_) {
    return Fail(std::string(kDisplayGoneText));
  }
  lastTry_ = now;
  auto c = XConnection::Open(display_);
  if (!c) {
    if (!everOpen_) return std::unexpected(c.error());
    return Fail(std::string(kDisplayGoneText));
  }
  if (everOpen_) ++reconnects_;
  // Whichever part of the process reaches the server first after a loss
  // says it is back.
  if (MarkGone(display_, false)) util::Logf("{}: X display {} is back", who_, display_);
  everOpen_ = true;
  lostLogged_ = false;
  conn_ = std::move(*c);
  return conn_;
}

std::shared_ptr<XConnection> XDisplay::Last() const {
  std::lock_guard lk(mu_);
  return conn_;
}

int XDisplay::reconnects() const {
  std::lock_guard lk(mu_);
  return reconnects_;
}

}  // namespace corvane::platform::x11
