/*
 * Keeps one window with a changing picture on a private Xvfb and drives the host's capture loop
 * over it without pauses. SharedCaptureDesk starts the server, opens a connection and paints the
 * window; a FramePump then grabs that window over a second connection. Because X orders requests
 * only within one connection, each drawing step ends in a round trip before a grab may rely on it.
 * Run alternates passes with Change until enough frames are out, and a stop source shared by its
 * callbacks ends the loop.
 */
#ifdef CORVANE_BENCH_X11

#include "capture_desk_x11.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/x11/capture_grab_x11.h"
#include "platform/x11/capture_loop.h"
#include "platform/x11/jpeg_encode.h"

namespace corvane::bench {
namespace {

using platform::x11::XConnection;

// Smooth gradients with a little grain and some sharp lines, so that the
// encoder has the work a real desktop gives it.
std::vector<std::uint8_t> photoLike(int w, int h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  std::uint32_t noise = 12345;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      noise = noise * 1103515245u + 12345u;
      // Bits 16 to 19 give 0 to 15, so the grain runs from -8 to 7. The fixed seed makes the
      // picture the same in every run.
      const int grain = static_cast<int>((noise >> 16) & 15) - 8;
      std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      const bool line = (y % 24 == 0) || (x % 160 < 2 && y % 48 < 30);
      auto clamp = [](int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
      p[0] = line ? 20 : clamp(x * 255 / w + grain);
      p[1] = line ? 20 : clamp(y * 255 / h + grain);
      p[2] = line ? 20 : clamp(((x + y) & 0xff) / 2 + 64 + grain);
      p[3] = 0;
    }
  }
  return px;
}

// The reply can only come after the server has handled all earlier requests on this connection.
// Its content is of no interest, and free accepts the null of a failed call.
void roundTrip(XConnection& c) {
  std::free(xcb_get_input_focus_reply(c.raw(), xcb_get_input_focus(c.raw()), nullptr));
}

// Moves straight on: the benchmark wants the loop's own cost, not its pacing.
class Flat final : public platform::x11::LoopWaiter {
 public:
  bool Wait(std::stop_token stop, std::chrono::nanoseconds) override {
    return !stop.stop_requested();
  }
};

}  // namespace

void CaptureDesk::Change() {
  // Held to the end, so that no other thread's colour slips in between setting the GC and filling
  // the block.
  std::lock_guard lock(changeMu);
  ++changes;
  const std::uint32_t rgb = (static_cast<std::uint32_t>(changes) * 0x3a5f17u) & 0xffffff;
  xcb_change_gc(conn->raw(), gc, XCB_GC_FOREGROUND, &rgb);
  // The remainders keep the whole block inside the window: change 28 gives 1876 % 1856 = 20 across
  // and 868 down.
  const xcb_rectangle_t r{static_cast<std::int16_t>((changes * 67) % (kWidth - 64)),
                          static_cast<std::int16_t>((changes * 31) % (kHeight - 64)), 64, 64};
  xcb_poly_fill_rectangle(conn->raw(), window, gc, 1, &r);
  roundTrip(*conn);
}

CaptureDesk* SharedCaptureDesk() {
  constexpr int kWidth = CaptureDesk::kWidth;
  constexpr int kHeight = CaptureDesk::kHeight;
  // Runs once, even with several threads calling; a null result is kept too, so a failed start is
  // not tried again.
  static std::unique_ptr<CaptureDesk> desk = []() -> std::unique_ptr<CaptureDesk> {
    auto d = std::make_unique<CaptureDesk>();
    auto x = testing::Xvfb::Start({.screen = "1920x1080x24"});
    if (!x) {
      std::fprintf(stderr, "capture bench: %s\n", x.error().text.c_str());
      return nullptr;
    }
    d->server = std::move(*x);
    auto c = XConnection::Open(d->server->display());
    if (!c) {
      std::fprintf(stderr, "capture bench: %s\n", c.error().text.c_str());
      return nullptr;
    }
    d->conn = *c;
    xcb_connection_t* raw = d->conn->raw();
    d->window = xcb_generate_id(raw);
    xcb_create_window(raw, XCB_COPY_FROM_PARENT, d->window, d->conn->root(), 0, 0, kWidth, kHeight,
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    // Mapped before painting, since the server drops what is drawn into an unmapped window.
    xcb_map_window(raw, d->window);
    d->gc = xcb_generate_id(raw);
    xcb_create_gc(raw, d->gc, d->window, 0, nullptr);
    // The picture in bands that fit the server's request size.
    const std::vector<std::uint8_t> px = photoLike(kWidth, kHeight);
    // The limit is counted in 4-byte units. With 65535 units, 262140 bytes less 1024 for the
    // request header hold 33 rows of 7680 bytes, so the last band has 24 rows.
    const std::size_t maxBytes = static_cast<std::size_t>(xcb_get_maximum_request_length(raw)) * 4;
    const int rows = std::max<int>(1, static_cast<int>((maxBytes - 1024) / (kWidth * 4)));
    for (int y = 0; y < kHeight; y += rows) {
      const int n = std::min(rows, kHeight - y);
      xcb_put_image(raw, XCB_IMAGE_FORMAT_Z_PIXMAP, d->window, d->gc, kWidth, n, 0, y, 0,
                    d->conn->rootDepth(), static_cast<std::uint32_t>(n) * kWidth * 4,
                    px.data() + static_cast<std::size_t>(y) * kWidth * 4);
    }
    // The grabber has its own connection, so the picture must be on the window before a caller
    // gets the desk.
    roundTrip(*d->conn);
    return d;
  }();
  return desk.get();
}

struct FramePump::Parts {
  CaptureDesk* desk = nullptr;
  std::shared_ptr<XConnection> conn;
  std::unique_ptr<platform::x11::X11Grabber> grabber;
  std::unique_ptr<platform::x11::X11StreamCtrl> ctrl;
  platform::x11::JpegEncoder encoder;
};

FramePump::FramePump(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
FramePump::~FramePump() = default;

Result<std::unique_ptr<FramePump>> FramePump::Open(CaptureDesk& desk,
                                                   const platform::StreamOptions& opts) {
  auto parts = std::make_unique<Parts>();
  parts->desk = &desk;
  auto conn = XConnection::Open(desk.display());
  if (!conn) return std::unexpected(conn.error());
  parts->conn = *conn;
  auto grabber = platform::x11::X11Grabber::Create(parts->conn, desk.window);
  if (!grabber) return std::unexpected(grabber.error());
  parts->grabber = std::move(*grabber);
  // A copy, so that the desk's window replaces whatever WindowID the caller set.
  platform::StreamOptions o = opts;
  o.WindowID = desk.window;
  parts->ctrl = std::make_unique<platform::x11::X11StreamCtrl>(o);
  return std::unique_ptr<FramePump>(new FramePump(std::move(parts)));
}

Result<> FramePump::Run(int frames, const platform::FrameCallback& onFrame) {
  Parts& p = *parts_;
  Flat flat;
  std::stop_source stop;
  std::string failure;
  int delivered = 0;
  platform::x11::CaptureLoopConfig config;
  config.system = platform::x11::kCaptureSystem;
  config.waiter = &flat;
  // Whatever the loop logs last becomes the error that Run answers.
  config.log = [&](std::string_view line) { failure = line; };
  config.onPass = [&](const platform::x11::CapturePass& pass) {
    if (pass.failed) stop.request_stop();
    p.desk->Change();
  };
  // Changes the picture for the first pass; onPass does it for those that follow.
  p.desk->Change();
  platform::x11::RunCaptureLoop(
      stop.get_token(), p.desk->window, *p.grabber, *p.ctrl, p.encoder,
      [&](platform::CapturedFrame f) {
        onFrame(std::move(f));
        if (++delivered >= frames) stop.request_stop();
      },
      config);
  if (!failure.empty()) return Fail(failure);
  return {};
}

Result<> PumpFrames(CaptureDesk& desk, int frames, const platform::StreamOptions& opts,
                    const platform::FrameCallback& onFrame) {
  auto pump = FramePump::Open(desk, opts);
  if (!pump) return std::unexpected(pump.error());
  return (*pump)->Run(frames, onFrame);
}

}  // namespace corvane::bench

#endif  // CORVANE_BENCH_X11
