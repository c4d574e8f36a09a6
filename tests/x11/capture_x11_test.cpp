/*
 * Runs window streams, display streams and thumbnails against private X servers and judges them by
 * decoding the JPEGs and probing a few pixels. Each test starts a server with StartDesk and opens
 * windows on it; the stream tests then pass a Recorder's Config and Sink to the capture. The
 * capture's threads fill the Recorder, and the test waits on its counters and frames instead of
 * sleeping. The Recorder is declared before the capture, so it is destroyed after it and the
 * callbacks never outlive their target. Tests about idle streams use a fake clock, so that a
 * refresh frame comes only when they ask for it.
 */
#include "platform/x11/capture_x11.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/x11/capture_grab_x11.h"
#include "platform/x11/capture_target_x11.h"
#include "platform/x11/x_connection.h"
#include "platform/x11/x_request.h"
#include "util/clock.h"
#include "x11/capture_decode.h"
#include "x11/capture_window.h"
#include "x11/xvfb.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
using platform::CapturedFrame;
using platform::StreamOptions;
using platform::x11::CapturePass;
using platform::x11::X11Capture;
using platform::x11::XConnection;

constexpr std::uint32_t kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff, kWhite = 0xffffff;
constexpr std::uint32_t kMagenta = 0xff00ff;

// What the streams of one X11Capture did, safe to read while they run.
class Recorder {
 public:
  // The callbacks hold a plain pointer to this Recorder, so it must outlive the capture that uses
  // the config. The short error retry lets the tests that wait for several failures finish
  // quickly.
  X11Capture::Config Config(const util::Clock* clock = &util::SystemClock::Instance()) {
    X11Capture::Config c;
    c.clock = clock;
    c.errorRetry = 20ms;
    c.log = [this](std::string_view line) {
      std::lock_guard lock(mu_);
      logs_.emplace_back(line);
    };
    // Passes are counted whether or not they grabbed anything. That is how a test proves idleness:
    // passes_ grows while grabs_ stands still.
    c.onPass = [this](std::uint32_t, const CapturePass& p) {
      std::lock_guard lock(mu_);
      ++passes_;
      grabs_ += p.grabbed ? 1 : 0;
      failures_ += p.failed ? 1 : 0;
      cv_.notify_all();
    };
    return c;
  }
  platform::FrameCallback Sink() {
    return [this](CapturedFrame f) {
      std::lock_guard lock(mu_);
      frames_.push_back(std::move(f));
      cv_.notify_all();
    };
  }

  // Waits (at most 10 s, a guard against a hang) until `done` holds.
  bool Await(const std::function<bool()>& done) {
    // The condition runs with mu_ held, so it must read the fields directly; calling frames() or
    // grabs() inside it would lock the mutex twice and hang. On a timeout the result is the
    // condition's last value.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, done);
  }
  bool AwaitFrames(std::size_t n) {
    return Await([&] { return frames_.size() >= n; });
  }
  bool AwaitPasses(int more) {
    int until = 0;
    {
      // The target is relative to the passes made so far. The counter only grows, so passes that
      // finish between this block and the wait simply count towards it.
      std::lock_guard lock(mu_);
      until = passes_ + more;
    }
    return Await([&] { return passes_ >= until; });
  }
  // Waits for a frame (after the first `after`) whose picture passes `ok`.
  std::optional<DecodedJpeg> AwaitPicture(const std::function<bool(const DecodedJpeg&)>& ok,
                                          std::size_t after = 0) {
    std::optional<DecodedJpeg> found;
    // The index survives between wake-ups, so each frame is decoded once. With `after` at 3 the
    // search begins at frames_[3], the fourth frame. Decoding happens under the lock, which holds
    // up the sink meanwhile.
    std::size_t seen = after;
    Await([&] {
      for (; seen < frames_.size(); ++seen) {
        DecodedJpeg d = DecodeJpeg(frames_[seen].Data);
        if (ok(d)) {
          found = std::move(d);
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::size_t frames() {
    std::lock_guard lock(mu_);
    return frames_.size();
  }
  // Returns a copy, since a running stream may append and move the vector's storage. An index past
  // the end throws.
  CapturedFrame frame(std::size_t i) {
    std::lock_guard lock(mu_);
    return frames_.at(i);
  }
  int grabs() {
    std::lock_guard lock(mu_);
    return grabs_;
  }
  int failures() {
    std::lock_guard lock(mu_);
    return failures_;
  }
  std::vector<std::string> logs() {
    std::lock_guard lock(mu_);
    return logs_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<CapturedFrame> frames_;
  std::vector<std::string> logs_;
  int passes_ = 0;
  int grabs_ = 0;
  int failures_ = 0;
};

// Paints a rectangle of `rgb` into someone else's window, as its program would.
void Paint(XConnection& c, std::uint32_t window, std::uint32_t rgb, int x, int y, int w, int h) {
  const std::uint32_t gc = xcb_generate_id(c.raw());
  xcb_create_gc(c.raw(), gc, window, XCB_GC_FOREGROUND, &rgb);
  xcb_rectangle_t r{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                    static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)};
  xcb_poly_fill_rectangle(c.raw(), window, gc, 1, &r);
  xcb_free_gc(c.raw(), gc);
  // Waiting for a reply makes sure that the server has carried out the drawing before Paint
  // returns.
  auto sync = platform::x11::Reply(c, xcb_get_input_focus_reply, xcb_get_input_focus(c.raw()),
                                   "GetInputFocus");
  // ASSERT_TRUE works only in a function returning void, and it leaves just Paint: the calling
  // test goes on, marked as failed.
  ASSERT_TRUE(sync);
}

// Members are destroyed in reverse order, so this handle on the connection is released before the
// server goes.
struct Desk {
  std::unique_ptr<Xvfb> x;
  std::shared_ptr<XConnection> conn;
};

// conn is set last, so a test needs to check only d.conn: if it is there, the server is running
// too.
Desk StartDesk(bool windowManager = false) {
  Desk d;
  auto x = Xvfb::Start({.windowManager = windowManager});
  EXPECT_TRUE(x) << x.error().text;
  if (!x) return d;
  d.x = std::move(*x);
  auto c = XConnection::Open(d.x->display());
  EXPECT_TRUE(c) << c.error().text;
  if (c) d.conn = *c;
  return d;
}

// Gives null after recording the failure, so callers assert the result before they use the window.
std::unique_ptr<TestWindow> Window(const Desk& d, std::vector<std::string> args) {
  auto w = TestWindow::Spawn(d.x->display(), std::move(args));
  EXPECT_TRUE(w) << w.error().text;
  return w ? std::move(*w) : nullptr;
}

// Samples the middle of each quadrant, away from the edges where JPEG blurs colours together. For
// 200 by 150 these are (50,37), (150,37), (50,112) and (150,112). Fractions of the size make it
// fit scaled pictures too, and the width check rejects a failed decode.
bool IsQuadrants(const DecodedJpeg& d) {
  const int w = d.width, h = d.height;
  return w > 0 && d.near(w / 4, h / 4, kRed) && d.near(3 * w / 4, h / 4, kGreen) &&
         d.near(w / 4, 3 * h / 4, kBlue) && d.near(3 * w / 4, 3 * h / 4, kWhite);
}

TEST(X11Capture, ACoveredWindowShowsItsOwnPicture) {
  Desk d = StartDesk();
  ASSERT_TRUE(d.conn);
  // Painted by this process: it repaints on the Expose that the redirection
  // brings.
  auto below = PaintedWindow::Open(d.x->display(), 40, 40, 200, 150);
  ASSERT_TRUE(below) << below.error().text;
  // It spans 20 to 280 across and 20 to 220 down, which hides all of the lower window at 40 to 240
  // and 40 to 190. Any magenta in the picture would spoil the quadrants.
  auto above =
      Window(d, {"--title", "Above", "--geometry", "260x200+20+20", "--pattern", "solid:ff00ff"});
  ASSERT_TRUE(above);

  Recorder rec;
  X11Capture cap(d.x->display(), rec.Config());
  std::stop_source stop;
  auto ctrl = cap.StartWindowStream(stop.get_token(), {.WindowID = (*below)->id()}, rec.Sink());
  ASSERT_TRUE(ctrl) << ctrl.error().text;
  ASSERT_TRUE(rec.AwaitFrames(1));
  // The very first frame already: the capture waits for the window's
  // repaint after redirecting it.
  const CapturedFrame first = rec.frame(0);
  DecodedJpeg pic = DecodeJpeg(first.Data);
  EXPECT_TRUE(IsQuadrants(pic)) << "the first frame does not show the covered window";
  EXPECT_EQ(pic.width, 200);
  EXPECT_EQ(pic.height, 150);
  EXPECT_EQ(first.WindowID, (*below)->id());
  EXPECT_EQ(first.Seq, 1u);
  EXPECT_EQ(first.Codec, 1);
  EXPECT_EQ(first.Width, 200u);
  EXPECT_EQ(first.Height, 150u);

  // The same from a thumbnail, scaled down.
  auto thumb = cap.WindowThumbnail((*below)->id(), 100);
  ASSERT_TRUE(thumb) << thumb.error().text;
  EXPECT_EQ(thumb->Width, 100);
  // The ratio is kept: 150 * 100 / 200 = 75.
  EXPECT_EQ(thumb->Height, 75);
  DecodedJpeg t = DecodeJpeg(thumb->Jpeg);
  EXPECT_EQ(t.width, 100);
  EXPECT_TRUE(IsQuadrants(t));
  stop.request_stop();
}

TEST(X11Capture, AThumbnailOfACoveredWindowShowsItsOwnPicture) {
  Desk d = StartDesk();
  ASSERT_TRUE(d.conn);
  auto below = PaintedWindow::Open(d.x->display(), 40, 40, 640, 480);
  ASSERT_TRUE(below) << below.error().text;
  auto above =
      Window(d, {"--title", "Above", "--geometry", "700x520+20+20", "--pattern", "solid:ff00ff"});
  ASSERT_TRUE(above);
  X11Capture cap(d.x->display());
  struct Case {
    int maxWidth, width, height;
  } cases[] = {{0, 480, 360}, {100, 100, 75}, {2000, 640, 480}};
  // A width of 0 means the default of 480, which gives 480 * 480 / 640 = 360 rows. 100 gives 75
  // rows, and 2000 is more than the window has, so the picture stays at 640 by 480 instead of
  // being enlarged.
  for (const Case& c : cases) {
    auto thumb = cap.WindowThumbnail((*below)->id(), c.maxWidth);
    ASSERT_TRUE(thumb) << thumb.error().text;
    EXPECT_EQ(thumb->Width, c.width);
    EXPECT_EQ(thumb->Height, c.height);
    DecodedJpeg pic = DecodeJpeg(thumb->Jpeg);
    EXPECT_EQ(pic.width, c.width);
    EXPECT_TRUE(IsQuadrants(pic)) << c.maxWidth;
  }
}

TEST(X11Capture, UnderAWindowManagerTheFrameIsCaptured) {
  Desk d = StartDesk(true);
  ASSERT_TRUE(d.conn);
  auto w = Window(d, {"--title", "Managed", "--geometry", "300x200+100+100"});
  ASSERT_TRUE(w);
  auto top = platform::x11::TopLevelOf(*d.conn, w->id());
  ASSERT_TRUE(top) << top.error().text;
  // If the frame and the client were the same window, the size checks below would prove nothing.
  ASSERT_NE(*top, w->id()) << "openbox did not reparent the window";
  auto geo = platform::x11::Reply(*d.conn, xcb_get_geometry_reply,
                                  xcb_get_geometry(d.conn->raw(), *top), "GetGeometry");
  ASSERT_TRUE(geo);

  Recorder rec;
  X11Capture cap(d.x->display(), rec.Config());
  std::stop_source stop;
  ASSERT_TRUE(cap.StartWindowStream(stop.get_token(), {.WindowID = w->id()}, rec.Sink()));
  ASSERT_TRUE(rec.AwaitFrames(1));
  const CapturedFrame f = rec.frame(0);
  EXPECT_EQ(f.Width, (*geo)->width);
  EXPECT_EQ(f.Height, (*geo)->height);
  EXPECT_GT(f.Height, 200u);  // the title bar
  // The client's picture sits at the bottom of the frame.
  DecodedJpeg pic = DecodeJpeg(f.Data);
  // Ten pixels up stays clear of the frame's lower border while still falling in the client's
  // bottom half, which is blue on the left and white on the right.
  const int bottom = pic.height - 10;
  EXPECT_TRUE(pic.near(pic.width / 4, bottom, kBlue));
  EXPECT_TRUE(pic.near(3 * pic.width / 4, bottom, kWhite));
}

TEST(X11Capture, ADisplayComesFromTheRootWithThePointerOnlyWhenAsked) {
  Desk d = StartDesk();
  ASSERT_TRUE(d.conn);
  auto w =
      Window(d, {"--title", "Plain", "--geometry", "400x300+100+100", "--pattern", "solid:00ff00"});
  ASSERT_TRUE(w);
  // The pointer over the window's middle.
  xcb_warp_pointer(d.conn->raw(), XCB_NONE, d.conn->root(), 0, 0, 0, 0, 300, 250);
  d.conn->Flush();

  struct Case {
    std::uint32_t id;
    bool showCursor;
    int width, height;
    bool pointerDrawn;
  } cases[] = {
      {.id = 0x80000001, .showCursor = false, .width = 1280, .height = 800, .pointerDrawn = false},
      {.id = 0x80000001, .showCursor = true, .width = 1280, .height = 800, .pointerDrawn = true},
      {.id = 0x80000063, .showCursor = true, .width = 1280, .height = 800, .pointerDrawn = true},
      {.id = 0x80000005, .showCursor = false, .width = 1280, .height = 800, .pointerDrawn = false},
      {.id = w->id(), .showCursor = true, .width = 400, .height = 300, .pointerDrawn = false},
  };
  // The ids with the top bit set all give the whole 1280 by 800 root here, whatever their low
  // bits. The last case is a plain window: its stream leaves the pointer out even though it was
  // asked for.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.id << " cursor " << c.showCursor);
    Recorder rec;
    X11Capture cap(d.x->display(), rec.Config());
    std::stop_source stop;
    ASSERT_TRUE(cap.StartWindowStream(stop.get_token(),
                                      {.WindowID = c.id, .ShowCursor = c.showCursor}, rec.Sink()));
    ASSERT_TRUE(rec.AwaitFrames(1));
    DecodedJpeg pic = DecodeJpeg(rec.frame(0).Data);
    ASSERT_EQ(pic.width, c.width);
    ASSERT_EQ(pic.height, c.height);
    // The window's green around the pointer, the pointer's own pixels
    // where it is drawn.
    const int ox = c.width == 400 ? 0 : 100, oy = c.width == 400 ? 0 : 100;
    EXPECT_TRUE(pic.near(ox + 20, oy + 20, kGreen));
    int offGreen = 0;
    // The box of 15 by 20 pixels starts at the pointer's position, which is (200,150) inside the
    // window. The wider tolerance of 60 keeps JPEG noise from counting as pointer pixels.
    for (int y = 150; y < 170; ++y) {
      for (int x = 200; x < 215; ++x) offGreen += pic.near(ox + x, oy + y, kGreen, 60) ? 0 : 1;
    }
    if (c.pointerDrawn) {
      EXPECT_GT(offGreen, 10);
    } else {
      EXPECT_EQ(offGreen, 0);
    }
    stop.request_stop();
  }
}

TEST(X11Capture, AWideThinWindowAtWidthHundredIsOneRow) {
  Desk d = StartDesk();
  ASSERT_TRUE(d.conn);
  // Scaled to a width of 100, three rows become 3 * 100 / 1000 = 0.3, which would be no row at
  // all; the height must be held at one.
  auto w = Window(d, {"--title", "Strip", "--geometry", "1000x3+0+0", "--pattern", "solid:0000ff"});
  ASSERT_TRUE(w);
  Recorder rec;
  X11Capture cap(d.x->display(), rec.Config());
  std::stop_source stop;
  ASSERT_TRUE(
      cap.StartWindowStream(stop.get_token(), {.WindowID = w->id(), .MaxWidth = 100}, rec.Sink()));
  ASSERT_TRUE(rec.AwaitFrames(1));
  const CapturedFrame f = rec.frame(0);
  EXPECT_EQ(f.Width, 100u);
  EXPECT_EQ(f.Height, 1u);
  DecodedJpeg pic = DecodeJpeg(f.Data);
  EXPECT_EQ(pic.width, 100);
  EXPECT_EQ(pic.height, 1);
  EXPECT_TRUE(pic.near(50, 0, kBlue));
}

TEST(X11Capture, AnUnchangedWindowCostsNoGrabUntilTheRefresh) {
  Desk d = StartDesk();
  ASSERT_TRUE(d.conn);
  auto w = Window(d, {"--title", "Still", "--geometry", "200x150+40+40"});
  ASSERT_TRUE(w);
  // This clock moves only through Advance, so however long the passes below take, no refresh can
  // fall due by itself.
  util::FakeClock clock;
  Recorder rec;
  X11Capture cap(d.x->display(), rec.Config(&clock));
  std::stop_source stop;
  ASSERT_TRUE(
      cap.StartWindowStream(stop.get_token(), {.WindowID = w->id(), .MaxFPS = 60}, rec.Sink()));
  ASSERT_TRUE(rec.AwaitPicture(IsQuadrants));
  // The window repaints what its redirection exposed; let that pass.
  ASSERT_TRUE(rec.AwaitPasses(10));
  const std::size_t settled = rec.frames();
  const int grabs = rec.grabs();

  // Twenty-five passes of an unchanged window: no frame, and no grab either.
  ASSERT_TRUE(rec.AwaitPasses(25));
  EXPECT_EQ(rec.frames(), settled);
  EXPECT_EQ(rec.grabs(), grabs);

  // The refresh frame, once two seconds have passed.
  clock.Advance(2s);
  ASSERT_TRUE(rec.AwaitFrames(settled + 1));
  EXPECT_TRUE(IsQuadrants(DecodeJpeg(rec.frame(settled).Data)));
  // Seq counts from 1 and the recorder from 0, so the frame at index `settled` carries settled +
  // 1.
  EXPECT_EQ(rec.frame(settled).Seq, settled + 1);

  // A change is sent at once.
  Paint(*d.conn, w->id(), kMagenta, 0, 0, 200, 150);
  auto painted =
      rec.AwaitPicture([](const DecodedJpeg& p) { return p.near(100, 75, kMagenta); }, settled + 1);
  EXPECT_TRUE(painted) << "the painted window was not sent";
  stop.request_stop();
}

TEST(X11Capture, AnUnchangedDisplayCostsNoGrabUntilAWindowDraws) {
  Desk d = StartDesk();
  ASSERT_TRUE(d.conn);
  auto w = Window(d, {"--title", "Still", "--geometry", "200x150+40+40"});
  ASSERT_TRUE(w);
  util::FakeClock clock;
  Recorder rec;
  X11Capture cap(d.x->display(), rec.Config(&clock));
  std::stop_source stop;
  ASSERT_TRUE(
      cap.StartWindowStream(stop.get_token(), {.WindowID = 0x80000001, .MaxFPS = 60}, rec.Sink()));
  ASSERT_TRUE(rec.AwaitFrames(1));
  ASSERT_TRUE(rec.AwaitPasses(5));
  const std::size_t settled = rec.frames();
  const int grabs = rec.grabs();
  ASSERT_TRUE(rec.AwaitPasses(25));
  EXPECT_EQ(rec.frames(), settled);
  EXPECT_EQ(rec.grabs(), grabs);

  // The drawing goes to the window, not the root, and must still wake the display stream. Its
  // centre (100,75) appears at (140,115) because the window sits at (40,40).
  Paint(*d.conn, w->id(), kMagenta, 0, 0, 200, 150);
  auto painted =
      rec.AwaitPicture([](const DecodedJpeg& p) { return p.near(140, 115, kMagenta); }, settled);
  EXPECT_TRUE(painted) << "the window's drawing did not reach the display stream";
  stop.request_stop();
}

TEST(X11Capture, AResizedWindowIsSentAtItsNewSizeWithoutWaitingForTheRefresh) {
  Desk d = StartDesk();
  ASSERT_TRUE(d.conn);
  auto w = PaintedWindow::Open(d.x->display(), 10, 10, 200, 150);
  ASSERT_TRUE(w) << w.error().text;
  util::FakeClock clock;  // never advanced: no refresh frame
  Recorder rec;
  X11Capture cap(d.x->display(), rec.Config(&clock));
  std::stop_source stop;
  ASSERT_TRUE(cap.StartWindowStream(stop.get_token(), {.WindowID = (*w)->id()}, rec.Sink()));
  ASSERT_TRUE(rec.AwaitFrames(1));
  // Growing exposes new parts; shrinking damages nothing, only the size
  // changes.
  for (auto [width, height] : {std::pair{400u, 300u}, std::pair{120u, 90u}}) {
    const std::uint32_t size[] = {width, height};
    xcb_configure_window(d.conn->raw(), (*w)->id(),
                         XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    d.conn->Flush();
    // Frames of the old size may still arrive after the request, so only the newest one is
    // compared. Only sizes are checked: PaintedWindow goes on painting the size it was opened
    // with.
    ASSERT_TRUE(WaitUntil([&] {
      const std::size_t n = rec.frames();
      return rec.frame(n - 1).Width == width && rec.frame(n - 1).Height == height;
    })) << width
        << "x" << height;
  }
  stop.request_stop();
}

TEST(X11Capture, AStillDisplayWithThePointerIsGrabbedAgainOnlyWhenThePointerMoves) {
  Desk d = StartDesk();
  ASSERT_TRUE(d.conn);
  auto w =
      Window(d, {"--title", "Plain", "--geometry", "600x400+100+100", "--pattern", "solid:00ff00"});
  ASSERT_TRUE(w);
  // With no source window the move is unconditional, and the coordinates are taken relative to the
  // root.
  auto warp = [&](int x, int y) {
    xcb_warp_pointer(d.conn->raw(), XCB_NONE, d.conn->root(), 0, 0, 0, 0,
                     static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
    d.conn->Flush();
  };
  // Pointer pixels in the green 20x20 pixels below and right of (x, y).
  auto pointerNear = [](const DecodedJpeg& p, int x, int y) {
    // Takes more than 10 of the 300 pixels being off green as a pointer, so a few pixels of JPEG
    // noise do not count. The spot must lie on the green window, as both (300,250) and (500,350)
    // do.
    int off = 0;
    for (int dy = 0; dy < 20; ++dy) {
      for (int dx = 0; dx < 15; ++dx) off += p.near(x + dx, y + dy, kGreen, 60) ? 0 : 1;
    }
    return off > 10;
  };
  warp(300, 250);
  util::FakeClock clock;
  Recorder rec;
  X11Capture cap(d.x->display(), rec.Config(&clock));
  std::stop_source stop;
  ASSERT_TRUE(cap.StartWindowStream(
      stop.get_token(), {.WindowID = 0x80000001, .MaxFPS = 60, .ShowCursor = true}, rec.Sink()));
  ASSERT_TRUE(rec.AwaitPicture([&](const DecodedJpeg& p) { return pointerNear(p, 300, 250); }));
  // Lets any late repaint of the window go by, so that the counts taken next are those of a stream
  // at rest.
  ASSERT_TRUE(rec.AwaitPasses(10));
  const std::size_t settled = rec.frames();
  const int grabs = rec.grabs();
  ASSERT_TRUE(rec.AwaitPasses(25));
  EXPECT_EQ(rec.frames(), settled);
  EXPECT_EQ(rec.grabs(), grabs);

  // The new picture must show the pointer at the new place and plain green at the old one, so a
  // pointer drawn over a stale picture does not pass.
  warp(500, 350);
  auto moved = rec.AwaitPicture(
      [&](const DecodedJpeg& p) { return pointerNear(p, 500, 350) && !pointerNear(p, 300, 250); },
      settled);
  EXPECT_TRUE(moved) << "the moved pointer was not sent";
  stop.request_stop();
}

TEST(X11Capture, AWindowClosedDuringItsStreamIsLoggedOnceAndRetried) {
  Desk d = StartDesk();
  ASSERT_TRUE(d.conn);
  auto w = Window(d, {"--title", "Doomed", "--geometry", "200x150+40+40"});
  ASSERT_TRUE(w);
  const std::uint32_t id = w->id();
  Recorder rec;
  X11Capture cap(d.x->display(), rec.Config());
  std::stop_source stop;
  ASSERT_TRUE(cap.StartWindowStream(stop.get_token(), {.WindowID = id}, rec.Sink()));
  ASSERT_TRUE(rec.AwaitFrames(1));

  w->Close();
  // Waits for five failed passes before reading the log, so a line written on each failure would
  // show up as extra entries.
  ASSERT_TRUE(WaitUntil([&] { return rec.failures() >= 5; }));
  const std::vector<std::string> logs = rec.logs();
  ASSERT_EQ(logs.size(), 1u) << logs.back();
  // Only the beginning is compared; the text after the last colon is the detail of the error.
  const std::string prefix = "X11 图形: 窗口 " + std::to_string(id) + " 截图失败：窗口 " +
                             std::to_string(id) + " 不在了：";
  EXPECT_EQ(logs[0].substr(0, prefix.size()), prefix) << logs[0];
  // The stream survives the loss of its window and goes on retrying until it is told to stop.
  EXPECT_EQ(cap.running(), 1);

  stop.request_stop();
  EXPECT_TRUE(WaitUntil([&] { return cap.running() == 0; }));
}

TEST(X11Capture, TheServerGoingAwayIsOneLogLineAndTheStreamStillStops) {
  Desk d = StartDesk();
  ASSERT_TRUE(d.conn);
  Recorder rec;
  X11Capture cap(d.x->display(), rec.Config());
  std::stop_source stop;
  ASSERT_TRUE(cap.StartWindowStream(stop.get_token(), {.WindowID = 0x80000001}, rec.Sink()));
  ASSERT_TRUE(rec.AwaitFrames(1));
  ASSERT_TRUE(cap.WindowThumbnail(0x80000001, 0));

  // The test gives up its own connection first, so that it does not hold one to a server that has
  // gone.
  d.conn.reset();
  d.x->Stop();
  ASSERT_TRUE(WaitUntil([&] { return rec.failures() >= 5; }));
  // 2147483649 is 0x80000001 in decimal. Comparing the whole vector checks the text and that there
  // is just one line.
  EXPECT_EQ(rec.logs(), (std::vector<std::string>{"X11 图形: 窗口 2147483649 截图失败：" +
                                                  std::string(platform::x11::kDisplayGoneText)}));
  // (Nothing here opens the display again: under a parallel test run another
  // test's server may take its number at once.)
  stop.request_stop();
  // A stream without a server must still notice the stop request during its retries.
  EXPECT_TRUE(WaitUntil([&] { return cap.running() == 0; }));
}

TEST(X11Capture, ABurstOfStartsAndStopsLeavesNothingRunning) {
  Desk d = StartDesk();
  ASSERT_TRUE(d.conn);
  auto w = Window(d, {"--title", "Busy", "--geometry", "320x240+0+0"});
  ASSERT_TRUE(w);
  Recorder rec;
  X11Capture cap(d.x->display(), rec.Config());
  // Thirty streams of the window and thirty of the display. The odd ones, on the display, are
  // stopped right after starting, perhaps before their first pass.
  std::vector<std::stop_source> stops(60);
  for (std::size_t i = 0; i < stops.size(); ++i) {
    const std::uint32_t id = i % 2 == 0 ? w->id() : 0x80000001;
    ASSERT_TRUE(cap.StartWindowStream(stops[i].get_token(), {.WindowID = id}, rec.Sink()));
    // Every other one stops at once, the rest at the end.
    if (i % 2 == 1) stops[i].request_stop();
  }
  // Asking a second time is harmless: a stop source that has already been stopped ignores it.
  for (auto& s : stops) s.request_stop();
  EXPECT_TRUE(WaitUntil([&] { return cap.running() == 0; }));
  // Later starts find the old threads finished and collect them.
  std::stop_source last;
  ASSERT_TRUE(cap.StartWindowStream(last.get_token(), {.WindowID = w->id()}, rec.Sink()));
  EXPECT_EQ(cap.running(), 1);
  // The last stream was never asked to stop, and the count is read without waiting, so Close
  // itself has to end it and wait for that.
  cap.Close();
  EXPECT_EQ(cap.running(), 0);
  EXPECT_FALSE(cap.StartWindowStream(last.get_token(), {.WindowID = w->id()}, rec.Sink()));
}

TEST(X11Capture, AWindowThatDoesNotExistStartsNothing) {
  Desk d = StartDesk();
  ASSERT_TRUE(d.conn);
  Recorder rec;
  X11Capture cap(d.x->display(), rec.Config());
  std::stop_source stop;
  // The top three bits are clear, so this is a well-formed X id, and only asking the server can
  // show that no window has it.
  const std::uint32_t bogus = 0x3fffff1;
  auto ctrl = cap.StartWindowStream(stop.get_token(), {.WindowID = bogus}, rec.Sink());
  ASSERT_FALSE(ctrl);
  const std::string prefix = "窗口 " + std::to_string(bogus) + " 不在了：";
  EXPECT_EQ(ctrl.error().text.substr(0, prefix.size()), prefix) << ctrl.error().text;
  // The error comes from the start call itself, and no stream may be left behind retrying.
  EXPECT_EQ(cap.running(), 0);
  auto thumb = cap.WindowThumbnail(bogus, 0);
  ASSERT_FALSE(thumb);
  EXPECT_EQ(thumb.error().text.substr(0, prefix.size()), prefix);
}

TEST(X11Capture, StreamOptionsAreNormalisedAndUpdatesKeepTheWindow) {
  Desk d = StartDesk();
  ASSERT_TRUE(d.conn);
  auto w = Window(d, {"--title", "Opts", "--geometry", "320x240+0+0"});
  ASSERT_TRUE(w);
  struct Case {
    StreamOptions in;
    int fps, width, quality;
  } cases[] = {
      {.in = {.MaxFPS = 0, .MaxWidth = 0, .Quality = 0}, .fps = 30, .width = 1920, .quality = 75},
      {.in = {.MaxFPS = 120, .MaxWidth = 160, .Quality = 500},
       .fps = 60,
       .width = 160,
       .quality = 100},
  };
  // The colour changes in each round, 0x304070 and then 0x5070b0, so the second case also alters
  // the picture instead of painting the same pixels again.
  std::uint32_t paint = 0x102030;
  // Zeros become the defaults: 30 frames a second, width 1920, quality 75. Values too high are
  // cut, 120 frames to 60 and quality 500 to 100, while a width of 160 is kept.
  for (const Case& c : cases) {
    Recorder rec;
    X11Capture cap(d.x->display(), rec.Config());
    std::stop_source stop;
    StreamOptions in = c.in;
    in.WindowID = w->id();
    auto ctrl = cap.StartWindowStream(stop.get_token(), in, rec.Sink());
    ASSERT_TRUE(ctrl) << ctrl.error().text;
    StreamOptions o = (*ctrl)->Options();
    EXPECT_EQ(o.MaxFPS, c.fps);
    EXPECT_EQ(o.MaxWidth, c.width);
    EXPECT_EQ(o.Quality, c.quality);
    ASSERT_TRUE(rec.AwaitFrames(1));
    // A picture is never enlarged: a limit of 1920 leaves the window's 320, and a limit of 160
    // halves it.
    EXPECT_EQ(rec.frame(0).Width, std::min(320u, static_cast<unsigned>(c.width)));

    // A narrower picture from the next pass on, of the same window.
    (*ctrl)->Update({.WindowID = 12345, .MaxWidth = 80});
    // The update names another window on purpose; the stream must keep its own and take over the
    // new width only.
    EXPECT_EQ((*ctrl)->Options().WindowID, w->id());
    // (An unchanged picture would wait for the refresh frame.)
    Paint(*d.conn, w->id(), paint += 0x203040, 0, 0, 10, 10);
    // Frames of the earlier width may still be on their way, so this polls the newest one until it
    // is 80 wide.
    ASSERT_TRUE(WaitUntil([&] {
      const std::size_t n = rec.frames();
      return n > 0 && rec.frame(n - 1).Width == 80u;
    }));
    stop.request_stop();
  }
}

TEST(X11Grabber, ShmAndGetImageAndTheRootFallbackSeeTheSamePixels) {
  Desk d = StartDesk();
  ASSERT_TRUE(d.conn);
  auto w = Window(d, {"--title", "Same", "--geometry", "300x200+50+60"});
  ASSERT_TRUE(w);
  struct Case {
    platform::x11::GrabberOptions opts;
    bool shm, composite, damage;
  } cases[] = {
      {.opts = {}, .shm = true, .composite = true, .damage = true},
      {.opts = {.useShm = false}, .shm = false, .composite = true, .damage = true},
      {.opts = {.useComposite = false}, .shm = true, .composite = false, .damage = true},
      {.opts = {.useShm = false, .useComposite = false, .watchDamage = false},
       .shm = false,
       .composite = false,
       .damage = false},
  };
  std::optional<std::uint64_t> hash;
  // Equal pixels alone would not show which path was taken, so each case also checks the three
  // flags. Every round opens its own connection and grabber, so nothing is carried over but the
  // hash.
  for (const Case& c : cases) {
    auto conn = XConnection::Open(d.x->display());
    ASSERT_TRUE(conn);
    auto g = platform::x11::X11Grabber::Create(*conn, w->id(), c.opts);
    ASSERT_TRUE(g) << g.error().text;
    auto shot = (*g)->Take(false);
    ASSERT_TRUE(shot) << shot.error().text;
    EXPECT_EQ((*g)->usesShm(), c.shm);
    EXPECT_EQ((*g)->usesComposite(), c.composite);
    EXPECT_EQ((*g)->watchesDamage(), c.damage);
    EXPECT_EQ(shot->pixels.width, 300);
    EXPECT_EQ(shot->pixels.height, 200);
    // Each round compares with the one before it, so in the end all the paths agree.
    if (hash) {
      EXPECT_EQ(shot->hash, *hash);
    }
    hash = shot->hash;
  }
}

TEST(X11Grabber, WithoutCompositeACoveredWindowShowsWhatCoversIt) {
  Desk d = StartDesk();
  ASSERT_TRUE(d.conn);
  auto below = Window(d, {"--title", "Below", "--geometry", "200x150+600+300"});
  auto above =
      Window(d, {"--title", "Above", "--geometry", "100x150+600+300", "--pattern", "solid:ff00ff"});
  // Off the right edge: that part is black.
  auto edge =
      Window(d, {"--title", "Edge", "--geometry", "200x100+1180+0", "--pattern", "solid:00ff00"});
  // The covering window hides columns 0 to 99 of the lower one. The edge window starts at 1180 on
  // a screen 1280 wide, so its columns 100 to 199 lie outside.
  ASSERT_TRUE(below && above && edge);
  platform::x11::JpegEncoder enc;

  auto g = platform::x11::X11Grabber::Create(d.conn, below->id(), {.useComposite = false});
  ASSERT_TRUE(g);
  auto shot = (*g)->Take(false);
  ASSERT_TRUE(shot) << shot.error().text;
  auto jpeg = enc.Encode(shot->pixels, 0, 90);
  ASSERT_TRUE(jpeg);
  DecodedJpeg pic = DecodeJpeg(jpeg->data);
  EXPECT_TRUE(pic.near(50, 75, kMagenta));  // the covering window
  // Column 150 is past the cover and row 110 is in the lower half, which makes this the white
  // quadrant.
  EXPECT_TRUE(pic.near(150, 110, kWhite));  // its own, uncovered part

  auto e = platform::x11::X11Grabber::Create(d.conn, edge->id(), {.useComposite = false});
  ASSERT_TRUE(e);
  auto edgeShot = (*e)->Take(false);
  ASSERT_TRUE(edgeShot) << edgeShot.error().text;
  auto edgeJpeg = enc.Encode(edgeShot->pixels, 0, 90);
  ASSERT_TRUE(edgeJpeg);
  DecodedJpeg ep = DecodeJpeg(edgeJpeg->data);
  // The part off the screen is filled in, not cut away: the picture keeps the full width of 200,
  // green at column 50 and black at column 150.
  ASSERT_EQ(ep.width, 200);
  EXPECT_TRUE(ep.near(50, 50, kGreen));
  EXPECT_TRUE(ep.near(150, 50, 0x000000));
}

}  // namespace
}  // namespace corvane::testing
