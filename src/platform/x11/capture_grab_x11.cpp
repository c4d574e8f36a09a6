#include "platform/x11/capture_grab_x11.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/x11/capture_hash.h"
#include "platform/x11/x_request.h"

namespace corvane::platform::x11 {
namespace {

constexpr std::uint32_t kWatchMask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;

std::string goneText(std::uint32_t id, std::string_view why) {
  return fmt::format("窗口 {} 不在了：{}", id, why);
}

}  // namespace

X11Grabber::X11Grabber(std::shared_ptr<XConnection> conn, std::uint32_t windowID,
                       GrabberOptions opts)
    : conn_(std::move(conn)),
      windowID_(windowID),
      display_(IsDisplayID(windowID)),
      opts_(opts),
      reply_(nullptr, &std::free) {}

Result<std::unique_ptr<X11Grabber>> X11Grabber::Create(std::shared_ptr<XConnection> conn,
                                                       std::uint32_t windowID,
                                                       GrabberOptions opts) {
  if (conn == nullptr || conn->Lost()) return Fail(std::string(kDisplayGoneText));
  std::unique_ptr<X11Grabber> g(new X11Grabber(std::move(conn), windowID, opts));
  XConnection& c = *g->conn_;
  g->shmOk_ = opts.useShm && c.has(Extension::Shm);
  if (g->display_) {
    g->screen_ = ScreenRect(c);
    g->displayRect_ = DisplayRect(c, windowID);
    if (opts.watchDamage && c.has(Extension::Damage)) {
      g->watch(c.root(), kWatchMask);
      if (c.has(Extension::XFixes)) {
        xcb_xfixes_select_cursor_input(c.raw(), c.root(),
                                       XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
      }
      g->damage_ = xcb_generate_id(c.raw());
      if (!Check(c,
                 xcb_damage_create_checked(c.raw(), g->damage_, c.root(),
                                           XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY),
                 "DamageCreate")) {
        g->damage_ = 0;
      }
    }
  } else if (Result<> r = g->retarget(); !r) {
    return std::unexpected(r.error());
  }
  return g;
}

X11Grabber::~X11Grabber() {
  if (conn_->Lost()) {
    releaseShm();  // our side of the segment all the same
    return;
  }
  xcb_connection_t* c = conn_->raw();
  if (damage_ != 0) xcb_damage_destroy(c, damage_);
  if (redirected_ != 0) {
    xcb_composite_unredirect_window(c, redirected_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  }
  releaseShm();
  conn_->Flush();
}

void X11Grabber::watch(XWindow window, std::uint32_t eventMask) {
  xcb_change_window_attributes(conn_->raw(), window, XCB_CW_EVENT_MASK, &eventMask);
}

Result<> X11Grabber::retarget() {
  XConnection& c = *conn_;
  Result<XWindow> top = TopLevelOf(c, windowID_);
  if (!top) return std::unexpected(top.error());
  if (*top == top_) return {};

  if (damage_ != 0) {
    xcb_damage_destroy(c.raw(), damage_);
    damage_ = 0;
  }
  if (redirected_ != 0) {
    xcb_composite_unredirect_window(c.raw(), redirected_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    redirected_ = 0;
  }
  top_ = *top;
  geo_.reset();
  if (opts_.watchDamage && c.has(Extension::Damage)) {
    // The client window tells us when a window manager reparents it, the
    // top-level window when it is resized, mapped or unmapped.
    watch(windowID_, kWatchMask);
    if (top_ != windowID_) watch(top_, kWatchMask);
    damage_ = createDamage(top_);
  }
  composite_ = opts_.useComposite && c.has(Extension::Composite);
  if (composite_) {
    // A window redirected just now holds what the screen showed of it; its
    // program repaints the covered parts when the server tells it to. Wait
    // for that repaint when some of it was covered, so that the first
    // picture is the window's own.
    const bool covered = obscured();
    std::uint32_t probe = damage_;
    if (covered && probe == 0) probe = createDamage(top_);
    if (Check(
            c,
            xcb_composite_redirect_window_checked(c.raw(), top_, XCB_COMPOSITE_REDIRECT_AUTOMATIC),
            "CompositeRedirectWindow")) {
      redirected_ = top_;
      if (covered && probe != 0) awaitRepaint(probe);
    } else {
      composite_ = false;
    }
    if (probe != 0 && probe != damage_) xcb_damage_destroy(c.raw(), probe);
  }
  dirty_ = true;
  return {};
}

std::uint32_t X11Grabber::createDamage(XWindow window) {
  XConnection& c = *conn_;
  if (!c.has(Extension::Damage)) return 0;
  const std::uint32_t damage = xcb_generate_id(c.raw());
  if (!Check(c,
             xcb_damage_create_checked(c.raw(), damage, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY),
             "DamageCreate")) {
    return 0;
  }
  return damage;
}

bool X11Grabber::obscured() {
  XConnection& c = *conn_;
  auto geo = Reply(c, xcb_get_geometry_reply, xcb_get_geometry(c.raw(), top_), "GetGeometry");
  auto tree = Reply(c, xcb_query_tree_reply, xcb_query_tree(c.raw(), c.root()), "QueryTree");
  if (!geo || !tree) return true;
  const int extra = 2 * (*geo)->border_width;
  const RootRect r{(*geo)->x, (*geo)->y, (*geo)->width + extra, (*geo)->height + extra};
  const RootRect screen = ScreenRect(c);
  if (r.x < 0 || r.y < 0 || r.x + r.width > screen.width || r.y + r.height > screen.height) {
    return true;
  }
  const xcb_window_t* kids = xcb_query_tree_children(tree->get());
  const int n = xcb_query_tree_children_length(tree->get());
  int self = 0;
  while (self < n && kids[self] != top_) ++self;
  // The siblings above it, asked all at once.
  std::vector<xcb_get_window_attributes_cookie_t> attrs;
  std::vector<xcb_get_geometry_cookie_t> geos;
  for (int i = self + 1; i < n; ++i) {
    attrs.push_back(xcb_get_window_attributes(c.raw(), kids[i]));
    geos.push_back(xcb_get_geometry(c.raw(), kids[i]));
  }
  bool covered = self == n;
  for (std::size_t i = 0; i < attrs.size(); ++i) {
    auto a = Reply(c, xcb_get_window_attributes_reply, attrs[i], "GetWindowAttributes");
    auto g = Reply(c, xcb_get_geometry_reply, geos[i], "GetGeometry");
    if (covered || !a || !g || (*a)->map_state != XCB_MAP_STATE_VIEWABLE ||
        (*a)->_class == XCB_WINDOW_CLASS_INPUT_ONLY) {
      continue;
    }
    const int ge = 2 * (*g)->border_width;
    const int x0 = (*g)->x, y0 = (*g)->y, x1 = x0 + (*g)->width + ge, y1 = y0 + (*g)->height + ge;
    covered = x0 < r.x + r.width && r.x < x1 && y0 < r.y + r.height && r.y < y1;
  }
  return covered;
}

void X11Grabber::awaitRepaint(std::uint32_t damage) {
  using Steady = std::chrono::steady_clock;
  XConnection& c = *conn_;
  c.Flush();
  const Steady::time_point start = Steady::now();
  // The first drawing usually comes within a few milliseconds; a program
  // that never answers costs kFirst once.
  constexpr auto kFirst = std::chrono::milliseconds(150);
  constexpr auto kQuiet = std::chrono::milliseconds(25);
  constexpr auto kAtMost = std::chrono::milliseconds(300);
  Steady::time_point deadline = start + kFirst;
  const std::uint8_t damageNotify = c.extension(Extension::Damage).firstEvent + XCB_DAMAGE_NOTIFY;
  const int fd = xcb_get_file_descriptor(c.raw());
  for (;;) {
    xcb_generic_event_t* ev = xcb_poll_for_event(c.raw());
    if (ev == nullptr) {
      if (c.Lost()) return;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
      if (left.count() <= 0) return;
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
      continue;
    }
    const std::uint8_t type = ev->response_type & 0x7f;
    if (type == damageNotify &&
        reinterpret_cast<xcb_damage_notify_event_t*>(ev)->damage == damage) {
      xcb_damage_subtract(c.raw(), damage, XCB_NONE, XCB_NONE);
      c.Flush();
      deadline = std::min(Steady::now() + kQuiet, start + kAtMost);
    } else if (type == XCB_REPARENT_NOTIFY) {
      retarget_ = true;
    }
    dirty_ = true;
    std::free(ev);
  }
}

void X11Grabber::drainEvents() {
  while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_->raw())) {
    const std::uint8_t type = ev->response_type & 0x7f;
    if (type == XCB_REPARENT_NOTIFY) retarget_ = true;
    if (display_ && type == XCB_CONFIGURE_NOTIFY) retarget_ = true;
    // Anything but damage may have moved, resized, mapped or unmapped the
    // window (or is an error of ours): read its geometry again.
    const std::uint8_t damageNotify =
        conn_->extension(Extension::Damage).firstEvent + XCB_DAMAGE_NOTIFY;
    if (type != damageNotify) geo_.reset();
    dirty_ = true;
    std::free(ev);
  }
}

bool X11Grabber::MaybeChanged(bool showCursor) {
  if (conn_->Lost()) return true;
  drainEvents();
  if (damage_ == 0) return true;
  // The pointer is no part of the damaged picture: a display that shows it
  // changes when it moves, changes shape (XFixes tells), or is switched on
  // or off.
  if (display_ && (showCursor || cursorDrawn_)) {
    if (showCursor != cursorDrawn_ || !conn_->has(Extension::XFixes)) return true;
    XConnection& c = *conn_;
    auto at =
        Reply(c, xcb_query_pointer_reply, xcb_query_pointer(c.raw(), c.root()), "QueryPointer");
    if (!at) return true;
    const std::pair<int, int> now{(*at)->root_x, (*at)->root_y};
    if (now != pointerAt_) {
      pointerAt_ = now;
      return true;
    }
  }
  return dirty_ || retarget_;
}

Result<Shot> X11Grabber::Take(bool showCursor) {
  if (conn_->Lost()) return Fail(std::string(kDisplayGoneText));
  drainEvents();
  // Re-arm before reading: whatever is drawn after this shows up as new
  // damage for the next pass.
  if (damage_ != 0) xcb_damage_subtract(conn_->raw(), damage_, XCB_NONE, XCB_NONE);
  dirty_ = false;

  Result<PixelView> view;
  if (display_) {
    if (retarget_) {
      retarget_ = false;
      screen_ = ScreenRect(*conn_);
      displayRect_ = DisplayRect(*conn_, windowID_);
    }
    view = grabRootArea(displayRect_);
    cursorDrawn_ = false;
    if (view && showCursor) {
      drawCursor(pixels_, view->width, view->height, stride_, displayRect_);
      cursorDrawn_ = true;
    }
  } else {
    view = grabWindow();
  }
  if (!view) {
    dirty_ = true;
    return std::unexpected(view.error());
  }
  return Shot{*view, PixelHash(*view)};
}

Result<PixelView> X11Grabber::grabWindow() {
  if (retarget_) {
    retarget_ = false;
    if (Result<> r = retarget(); !r) return std::unexpected(r.error());
  }
  // While the grabber watches the window, its geometry is read again only
  // after an event says it may have changed.
  const bool cached = geo_.has_value() && damage_ != 0;
  if (!cached) {
    Result<TopGeometry> g = readGeometry();
    if (!g) return std::unexpected(g.error());
    geo_ = *g;
  }
  if (damage_ == 0) {
    const TopGeometry g = *geo_;
    geo_.reset();
    return grabWindowAs(g, false);
  }
  Result<PixelView> view = grabWindowAs(*geo_, cached);
  if (!view && cached) {
    // Resized under us before its event came: once more at the size now.
    geo_.reset();
    Result<TopGeometry> g = readGeometry();
    if (!g) return std::unexpected(g.error());
    geo_ = *g;
    view = grabWindowAs(*geo_, false);
  }
  return view;
}

Result<X11Grabber::TopGeometry> X11Grabber::readGeometry() {
  XConnection& c = *conn_;
  auto geo = Reply(c, xcb_get_geometry_reply, xcb_get_geometry(c.raw(), top_), "GetGeometry");
  if (!geo) {
    // The frame went away: the window is gone, or was handed to another
    // top-level window.
    if (Result<> r = retarget(); !r) return std::unexpected(r.error());
    geo = Reply(c, xcb_get_geometry_reply, xcb_get_geometry(c.raw(), top_), "GetGeometry");
    if (!geo) return Fail(goneText(windowID_, geo.error().text));
  }
  return TopGeometry{(*geo)->width, (*geo)->height, (*geo)->border_width, (*geo)->depth};
}

Result<PixelView> X11Grabber::grabWindowAs(const TopGeometry& geo, bool mayRetry) {
  XConnection& c = *conn_;
  const int w = geo.width;
  const int h = geo.height;
  const int border = geo.border;
  if (w <= 0 || h <= 0) return Fail("窗口没有大小");
  if (Result<> f = checkFormat(geo.depth); !f) return std::unexpected(f.error());

  if (!composite_) {
    auto at =
        Reply(c, xcb_translate_coordinates_reply,
              xcb_translate_coordinates(c.raw(), top_, c.root(), 0, 0), "TranslateCoordinates");
    if (!at) return Fail(goneText(windowID_, at.error().text));
    return grabRootArea({(*at)->dst_x, (*at)->dst_y, w, h});
  }

  const std::uint32_t pixmap = xcb_generate_id(c.raw());
  const xcb_void_cookie_t named = xcb_composite_name_window_pixmap_checked(c.raw(), top_, pixmap);
  Result<> got = grabArea(pixmap, border, border, w, h);
  const bool havePixmap = c.Check(named.sequence, "CompositeNameWindowPixmap").has_value();
  if (havePixmap) xcb_free_pixmap(c.raw(), pixmap);
  if (!got) {
    if (mayRetry) return Fail("截图失败");
    // Tell a window that has just gone from one that cannot be read now
    // (unmapped, minimised).
    if (Result<XWindow> still = TopLevelOf(c, windowID_); !still) {
      return std::unexpected(still.error());
    }
    return Fail("截图失败");
  }
  return PixelView{pixels_, w, h, stride_};
}

Result<PixelView> X11Grabber::grabRootArea(const RootRect& want) {
  if (want.width <= 0 || want.height <= 0) return Fail("窗口没有大小");
  XConnection& c = *conn_;
  const int x0 = std::max(want.x, 0);
  const int y0 = std::max(want.y, 0);
  // A display's rectangle lies on the screen as it was at its last change;
  // a window's is checked against the screen now.
  if (!display_) screen_ = ScreenRect(c);
  const int x1 = std::min(want.x + want.width, screen_.width);
  const int y1 = std::min(want.y + want.height, screen_.height);
  if (x0 == want.x && y0 == want.y && x1 == want.x + want.width && y1 == want.y + want.height) {
    if (Result<> f = checkFormat(c.rootDepth()); !f) return std::unexpected(f.error());
    if (Result<> r = grabArea(c.root(), want.x, want.y, want.width, want.height); !r) {
      return Fail("截图失败");
    }
    return PixelView{pixels_, want.width, want.height, stride_};
  }

  // Partly off the screen: what is on it, on black.
  const int stride = want.width * 4;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(stride) * want.height, 0);
  if (x1 > x0 && y1 > y0) {
    if (Result<> f = checkFormat(c.rootDepth()); !f) return std::unexpected(f.error());
    if (Result<> r = grabArea(c.root(), x0, y0, x1 - x0, y1 - y0); !r) return Fail("截图失败");
    for (int y = y0; y < y1; ++y) {
      std::memcpy(out.data() + static_cast<std::ptrdiff_t>(y - want.y) * stride + (x0 - want.x) * 4,
                  pixels_ + static_cast<std::ptrdiff_t>(y - y0) * stride_,
                  static_cast<std::size_t>(x1 - x0) * 4);
    }
  }
  buffer_ = std::move(out);
  pixels_ = buffer_.data();
  stride_ = stride;
  return PixelView{pixels_, want.width, want.height, stride_};
}

Result<> X11Grabber::checkFormat(std::uint8_t depth) const {
  const xcb_setup_t* setup = xcb_get_setup(conn_->raw());
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
    return Fail("截图失败：the X server sends pixels most significant byte first");
  }
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth == depth) {
      if (it.data->bits_per_pixel == 32) return {};
      break;
    }
  }
  return Fail(fmt::format("截图失败：depth {} is not 32 bits per pixel", depth));
}

Result<> X11Grabber::grabArea(std::uint32_t drawable, int x, int y, int w, int h) {
  if (shmOk_) {
    if (ensureShm(static_cast<std::size_t>(w) * h * 4)) return grabShm(drawable, x, y, w, h);
    shmOk_ = false;  // the server cannot reach our memory: GetImage from now on
  }
  return grabPlain(drawable, x, y, w, h);
}

Result<> X11Grabber::grabShm(std::uint32_t drawable, int x, int y, int w, int h) {
  XConnection& c = *conn_;
  auto r = Reply(
      c, xcb_shm_get_image_reply,
      xcb_shm_get_image(c.raw(), drawable, static_cast<std::int16_t>(x),
                        static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w),
                        static_cast<std::uint16_t>(h), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, shmSeg_, 0),
      "ShmGetImage");
  if (!r) return std::unexpected(r.error());
  if ((*r)->size < static_cast<std::size_t>(w) * h * 4) return Fail("short ShmGetImage");
  pixels_ = shmAddr_;
  stride_ = w * 4;
  return {};
}

Result<> X11Grabber::grabPlain(std::uint32_t drawable, int x, int y, int w, int h) {
  XConnection& c = *conn_;
  auto r = Reply(c, xcb_get_image_reply,
                 xcb_get_image(c.raw(), XCB_IMAGE_FORMAT_Z_PIXMAP, drawable,
                               static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                               static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), ~0u),
                 "GetImage");
  if (!r) return std::unexpected(r.error());
  if (xcb_get_image_data_length(r->get()) < w * h * 4) return Fail("short GetImage");
  reply_.reset(r->release());
  pixels_ = xcb_get_image_data(reply_.get());
  stride_ = w * 4;
  return {};
}

Result<> X11Grabber::ensureShm(std::size_t bytes) {
  if (shmAddr_ != nullptr && shmSize_ >= bytes) return {};
  releaseShm();
  // Room for a little growth, so a window resized by a few pixels keeps its
  // segment.
  const std::size_t size = (bytes + bytes / 8 + 0xFFFF) & ~static_cast<std::size_t>(0xFFFF);
  const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return Fail("shmget failed");
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return Fail("shmat failed");
  }
  XConnection& c = *conn_;
  const std::uint32_t seg = xcb_generate_id(c.raw());
  Result<> attached = Check(c, xcb_shm_attach_checked(c.raw(), seg, id, 0), "ShmAttach");
  // Once both sides are attached the segment lives until both detach.
  shmctl(id, IPC_RMID, nullptr);
  if (!attached) {
    shmdt(addr);
    return std::unexpected(attached.error());
  }
  shmSeg_ = seg;
  shmAddr_ = static_cast<std::uint8_t*>(addr);
  shmSize_ = size;
  return {};
}

void X11Grabber::releaseShm() {
  if (shmAddr_ == nullptr) return;
  if (!conn_->Lost()) xcb_shm_detach(conn_->raw(), shmSeg_);
  shmdt(shmAddr_);
  if (pixels_ == shmAddr_) pixels_ = nullptr;
  shmAddr_ = nullptr;
  shmSeg_ = 0;
  shmSize_ = 0;
}

void X11Grabber::drawCursor(std::uint8_t* pixels, int w, int h, int stride, const RootRect& at) {
  XConnection& c = *conn_;
  if (!c.has(Extension::XFixes)) return;
  auto r = Reply(c, xcb_xfixes_get_cursor_image_reply, xcb_xfixes_get_cursor_image(c.raw()),
                 "XFixesGetCursorImage");
  if (!r) return;
  const xcb_xfixes_get_cursor_image_reply_t& cur = **r;
  const std::uint32_t* img = xcb_xfixes_get_cursor_image_cursor_image(r->get());
  const int left = cur.x - cur.xhot - at.x;
  const int top = cur.y - cur.yhot - at.y;
  for (int cy = 0; cy < cur.height; ++cy) {
    const int y = top + cy;
    if (y < 0 || y >= h) continue;
    for (int cx = 0; cx < cur.width; ++cx) {
      const int x = left + cx;
      if (x < 0 || x >= w) continue;
      const std::uint32_t p = img[static_cast<std::ptrdiff_t>(cy) * cur.width + cx];
      const std::uint32_t a = p >> 24;
      if (a == 0) continue;
      std::uint8_t* d = pixels + static_cast<std::ptrdiff_t>(y) * stride + x * 4;
      // Premultiplied ARGB over the picture.
      for (int ch = 0; ch < 3; ++ch) {
        const std::uint32_t s = (p >> (8 * ch)) & 0xff;
        d[ch] =
            static_cast<std::uint8_t>(std::min<std::uint32_t>(255, s + d[ch] * (255 - a) / 255));
      }
    }
  }
}

}  // namespace corvane::platform::x11
