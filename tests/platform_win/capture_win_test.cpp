// The Windows windows part against real windows: the listing rules, the
// display order and names, PrintWindow and the BitBlt fallback, pointers in
// display pictures only, streams and thumbnails, and a window that goes away
// while it is captured.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/win/capture_grab_win.h"
#include "platform/win/display_lister_win.h"
#include "platform/win/provider_win.h"
#include "platform/win/wic_codec.h"
#include "platform/win/win_api.h"
#include "platform/win/window_source_win.h"
#include "platform_win/capture_win_window.h"

// After windows.h.
#include <dwmapi.h>

namespace corvane::platform::win {
namespace {

using testwin::ChildWindows;
using testwin::Eventually;
using testwin::PaintedWindow;

std::optional<protocol::WindowInfo> Find(const std::vector<protocol::WindowInfo>& list,
                                         std::uint32_t id) {
  for (const auto& w : list) {
    if (w.window_id == id) return w;
  }
  return std::nullopt;
}

// The BGRA pixel at (x, y) of a packed picture `w` wide.
struct Bgr {
  int b, g, r;
};
Bgr PixelAt(const std::vector<std::uint8_t>& px, int w, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 4;
  return {px[i], px[i + 1], px[i + 2]};
}
bool IsColour(Bgr p, COLORREF c, int tolerance = 0) {
  return std::abs(p.r - GetRValue(c)) <= tolerance && std::abs(p.g - GetGValue(c)) <= tolerance &&
         std::abs(p.b - GetBValue(c)) <= tolerance;
}

// ---- listing ----------------------------------------------------------------

TEST(WinListWindows, KeepsWindowsByTheListingRules) {
  ChildWindows child;
  ASSERT_TRUE(child.ok()) << child.error();
  PaintedWindow own(L"own window of the host", 700, 400, 120, 90, RGB(0, 0, 255));

  struct Case {
    const char* name;
    bool listed;
    bool popup;
    bool minimized;
  };
  const Case cases[] = {
      {"titled", true, false, false},
      {"owned_untitled", true, true, false},  // no title, but an owner
      {"untitled", false, false, false},      // no title and no owner
      {"tool", false, false, false},          // a tool window
      {"tiny", false, false, false},          // smaller than 2x2
      {"hidden", false, false, false},        // not visible
      {"minimized", true, false, true},
  };
  WinWindowSource source(nullptr);
  std::vector<protocol::WindowInfo> list;
  // The child's windows are there once it printed them; the guard covers a
  // slow window manager.
  Eventually([&] {
    list = *source.ListWindows();
    return Find(list, child.id("titled")).has_value();
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(child.id(c.name), 0u);
    auto w = Find(list, child.id(c.name));
    ASSERT_EQ(w.has_value(), c.listed);
    if (!w) continue;
    EXPECT_EQ(w->pid, static_cast<std::int64_t>(child.pid()));
    EXPECT_EQ(w->app_name, "corvane_wincapture_child");
    EXPECT_TRUE(w->app_path.ends_with("corvane_wincapture_child.exe")) << w->app_path;
    EXPECT_EQ(w->is_popup, c.popup);
    EXPECT_EQ(w->minimized, c.minimized);
    EXPECT_TRUE(w->app_id.empty());
    EXPECT_TRUE(w->bundle_id.empty());
    EXPECT_EQ(w->layer, 0);
  }
  auto titled = Find(list, child.id("titled"));
  ASSERT_TRUE(titled);
  EXPECT_EQ(titled->title, "wc titled 标题");
  EXPECT_EQ(titled->bounds, (protocol::Rect{60, 60, 320, 200}));
  // Another process's window makes a picture of its size (Wine's PrintWindow
  // draws nothing across processes, so only the size is checked).
  Result<Thumbnail> shot = source.WindowThumbnail(child.id("titled"), 800);
  ASSERT_TRUE(shot) << shot.error().text;
  EXPECT_EQ(shot->Width, 320);
  EXPECT_EQ(shot->Height, 200);
  // This process's own windows never show.
  EXPECT_FALSE(Find(list, own.id()));
  // At most one window is the focused one, and only the foreground window.
  const auto focused = std::count_if(list.begin(), list.end(), [](auto& w) { return w.focused; });
  EXPECT_LE(focused, 1);
  for (const auto& w : list) {
    if (w.focused) {
      EXPECT_EQ(w.window_id, testwin::IdOf(GetForegroundWindow()));
    }
  }
}

TEST(WinListWindows, CloakedWindowsNeedDwmGetWindowAttribute) {
  // Where DwmGetWindowAttribute answers an error (Wine: E_NOTIMPL) nothing
  // counts as cloaked; the listing above still holds.
  const SystemFn<decltype(::DwmGetWindowAttribute)> get{Dll::Dwmapi, "DwmGetWindowAttribute"};
  PaintedWindow w(L"cloak probe", 10, 10, 50, 50, RGB(1, 2, 3));
  DWORD cloaked = 0;
  const HRESULT hr = get ? get(w.hwnd(), 14, &cloaked, sizeof(cloaked)) : E_NOTIMPL;
  if (FAILED(hr)) {
    GTEST_SKIP() << "DwmGetWindowAttribute(DWMWA_CLOAKED) answers 0x" << std::hex
                 << static_cast<unsigned>(hr)
                 << " here (Wine: E_NOTIMPL): cloaked windows cannot be told apart";
  }
  EXPECT_EQ(cloaked, 0u);
}

TEST(AppNameFor, IsTheProgramFileWithoutItsExtensionElseTheTitle) {
  struct Case {
    const char* path;
    const char* title;
    const char* want;
  };
  const Case cases[] = {
      {"C:\\Windows\\notepad.exe", "Untitled", "notepad"},
      {"Z:\\work\\bin\\my.tool.exe", "t", "my.tool"},
      {"C:\\bin\\noext", "t", "noext"},
      {"C:/forward/slash.exe", "t", "slash"},
      {"", "The title", "The title"},
      {"", "", ""},
      {"C:\\dir.d\\.hidden", "t", ""},  // nothing before the dot: no name, not listed
  };
  for (const Case& c : cases) EXPECT_EQ(AppNameFor(c.path, c.title), c.want) << c.path;
}

// ---- displays ---------------------------------------------------------------

WinMonitor Mon(int l, int t, int r, int b, bool primary, const char* name = "D") {
  return {{l, t, r, b}, primary, name};
}

TEST(WinDisplays, SortsPrimaryFirstThenLeftThenTopAndDropsEmptyOnes) {
  std::vector<WinMonitor> m = {
      Mon(1920, 0, 3840, 1080, false, "right"), Mon(0, 0, 0, 1080, false, "empty"),
      Mon(-1280, 500, 0, 1524, false, "left-low"), Mon(-1280, -524, 0, 500, false, "left-high"),
      Mon(0, 0, 1920, 1080, true, "primary")};
  SortMonitors(m);
  std::vector<std::string> names;
  for (const auto& x : m) names.push_back(x.devName);
  EXPECT_EQ(names, (std::vector<std::string>{"primary", "left-high", "left-low", "right"}));
}

TEST(WinDisplays, NamesAndIdsByTheNumberOfMonitors) {
  const WinRect virt{-1280, -524, 3840, 1524};
  using D = protocol::DisplayInfo;
  EXPECT_EQ(DisplaysOf({}, virt),
            (std::vector<D>{{0x80000001, "整个桌面", true, {-1280, -524, 5120, 2048}}}));
  EXPECT_EQ(DisplaysOf({Mon(0, 0, 1920, 1080, true)}, virt),
            (std::vector<D>{{0x80000001, "主显示器", true, {0, 0, 1920, 1080}}}));
  // A single monitor that is not marked primary still is the main one.
  EXPECT_EQ(DisplaysOf({Mon(0, 0, 800, 600, false)}, virt),
            (std::vector<D>{{0x80000001, "主显示器", true, {0, 0, 800, 600}}}));
  EXPECT_EQ(DisplaysOf({Mon(0, 0, 1920, 1080, true), Mon(-1280, -524, 0, 500, false),
                        Mon(1920, 0, 3840, 1080, false)},
                       virt),
            (std::vector<D>{{0x80000001, "主显示器", true, {0, 0, 1920, 1080}},
                            {0x80000002, "显示器 2", false, {-1280, -524, 1280, 1024}},
                            {0x80000003, "显示器 3", false, {1920, 0, 1920, 1080}},
                            {0x80000063, "所有显示器", false, {-1280, -524, 5120, 2048}}}));
  // Several monitors on a virtual screen without size: no "all" entry.
  EXPECT_EQ(DisplaysOf({Mon(0, 0, 10, 10, true), Mon(10, 0, 20, 10, false)}, WinRect{}).size(), 2u);
}

TEST(WinDisplays, TheRectangleOfEachDisplayId) {
  const WinRect virt{0, 0, 3000, 1000};
  const std::vector<WinMonitor> two = {Mon(0, 0, 1000, 1000, true),
                                       Mon(1000, 0, 3000, 1000, false)};
  struct Case {
    std::uint32_t id;
    WinRect want;
  };
  const Case cases[] = {
      {0, virt},
      {0x80000063, virt},
      {0x80000001, two[0].rect},
      {0x80000002, two[1].rect},
      {0x80000005, two[0].rect},  // past the last: the first (primary)
      {0x80000000, two[0].rect},
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayRect(c.id, two, virt), c.want) << c.id;
  EXPECT_EQ(DisplayRect(0x80000001, {}, virt), virt);
}

TEST(WinDisplays, TheSystemsMonitorsAreListed) {
  WinDisplayLister lister;
  Result<std::vector<protocol::DisplayInfo>> list = lister.ListDisplays();
  ASSERT_TRUE(list) << list.error().text;
  ASSERT_FALSE(list->empty());
  EXPECT_EQ((*list)[0].display_id, 0x80000001u);
  EXPECT_TRUE((*list)[0].main);
  const int sw = GetSystemMetrics(SM_CXSCREEN);
  const int sh = GetSystemMetrics(SM_CYSCREEN);
  if (list->size() == 1) {
    EXPECT_EQ((*list)[0].name, "主显示器");
    EXPECT_EQ((*list)[0].bounds, (protocol::Rect{0, 0, double(sw), double(sh)}));
  }
}

// ---- capture ----------------------------------------------------------------

TEST(WinGrab, AWindowIsDrawnByPrintWindowAtItsSize) {
  PaintedWindow w(L"print me", 200, 150, 160, 90, RGB(30, 160, 90));
  Result<WinRect> rect = TargetRect(w.id());
  ASSERT_TRUE(rect) << rect.error().text;
  EXPECT_EQ(*rect, (WinRect{200, 150, 360, 240}));
  std::vector<std::uint8_t> px;
  Result<GrabPath> path = GrabPixels(w.id(), *rect, false, px);
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_EQ(*path, GrabPath::PrintWindow);
  EXPECT_EQ(px.size(), 160u * 90 * 4);
}

TEST(WinGrab, ACoveredWindowShowsItsOwnContent) {
  PaintedWindow below(L"covered", 240, 200, 200, 120, RGB(220, 30, 30));
  PaintedWindow above(L"cover", 200, 180, 300, 200, RGB(20, 20, 220), true);
  Result<WinRect> rect = TargetRect(below.id());
  ASSERT_TRUE(rect);
  std::vector<std::uint8_t> px;
  ASSERT_TRUE(GrabPixels(below.id(), *rect, false, px));
  const Bgr mid = PixelAt(px, rect->width(), rect->width() / 2, rect->height() / 2);
  if (IsColour(mid, RGB(0, 0, 0))) {
    GTEST_SKIP() << "PrintWindow drew nothing here (Wine draws a window's content only "
                    "through its own process's WM_PRINTCLIENT when it answers)";
  }
  EXPECT_TRUE(IsColour(mid, RGB(220, 30, 30))) << mid.r << "," << mid.g << "," << mid.b;
}

TEST(WinGrab, WithoutPrintWindowAWindowIsCopiedFromTheScreen) {
  PaintedWindow w(L"copy me", 120, 320, 140, 100, RGB(250, 200, 10), true);
  Result<WinRect> rect = TargetRect(w.id());
  ASSERT_TRUE(rect);
  std::vector<std::uint8_t> px;
  Result<GrabPath> path;
  ASSERT_TRUE(Eventually([&] {
    path = GrabPixels(w.id(), *rect, false, px, GrabOptions{.printWindow = false});
    return path && IsColour(PixelAt(px, 140, 70, 50), RGB(250, 200, 10));
  })) << (path ? "wrong colour" : path.error().text);
  EXPECT_EQ(*path, GrabPath::BitBlt);
}

TEST(WinGrab, ADisplayIsCopiedFromTheScreen) {
  PaintedWindow w(L"on the display", 300, 260, 100, 80, RGB(10, 220, 230), true);
  // The display picture of the window's place shows the window.
  const WinRect place{300, 260, 400, 340};
  std::vector<std::uint8_t> px;
  Result<GrabPath> path;
  ASSERT_TRUE(Eventually([&] {
    path = GrabPixels(0x80000001, place, false, px);
    return path && IsColour(PixelAt(px, 100, 50, 40), RGB(10, 220, 230));
  }));
  EXPECT_EQ(*path, GrabPath::BitBlt);
  // The whole first display has the screen's size.
  WinShotSource display(0x80000001, {});
  Result<Shot> shot = display.Take(false);
  ASSERT_TRUE(shot) << shot.error().text;
  EXPECT_EQ(shot->pixels.width, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(shot->pixels.height, GetSystemMetrics(SM_CYSCREEN));
}

TEST(WinGrab, ThePointerIsDrawnInDisplayPicturesOnly) {
  PaintedWindow w(L"pointer ground", 500, 100, 120, 120, RGB(255, 255, 255), true);
  SetCursorPos(560, 160);
  CURSORINFO ci{};
  ci.cbSize = sizeof(ci);
  if (!GetCursorInfo(&ci) || ci.hCursor == nullptr || (ci.flags & CURSOR_SHOWING) == 0) {
    GTEST_SKIP() << "GetCursorInfo gives no showing cursor here (Wine under Xvfb answers a "
                    "NULL cursor handle): the pointer cannot be drawn";
  }
  const WinRect place{500, 100, 620, 220};
  std::vector<std::uint8_t> plain, withPointer, window;
  ASSERT_TRUE(Eventually([&] {
    return GrabPixels(0x80000001, place, false, plain) &&
           IsColour(PixelAt(plain, 120, 60, 60), RGB(255, 255, 255));
  }));
  ASSERT_TRUE(GrabPixels(0x80000001, place, true, withPointer));
  EXPECT_NE(plain, withPointer);
  std::vector<std::uint8_t> windowPlain;
  ASSERT_TRUE(GrabPixels(w.id(), place, true, window, GrabOptions{.printWindow = false}));
  ASSERT_TRUE(GrabPixels(w.id(), place, false, windowPlain, GrabOptions{.printWindow = false}));
  EXPECT_EQ(window, windowPlain);
}

TEST(WinGrab, ErrorsOfTheTarget) {
  std::vector<std::uint8_t> px;
  Result<GrabPath> empty = GrabPixels(0x80000001, WinRect{10, 10, 10, 40}, false, px);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text, "窗口没有大小");

  PaintedWindow w(L"short-lived", 10, 10, 40, 40, RGB(1, 1, 1));
  const std::uint32_t id = w.id();
  w.Destroy();
  Result<WinRect> gone = TargetRect(id);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().text.starts_with("窗口 " + std::to_string(id) + " 不在了："))
      << gone.error().text;
}

// ---- thumbnails and streams -------------------------------------------------

TEST(WinThumbnail, IsAJpegAtMostTheWidthAsked) {
  PaintedWindow w(L"thumb", 100, 100, 600, 300, RGB(80, 80, 200));
  WinWindowSource source(nullptr);
  struct Case {
    int maxWidth, w, h;
  };
  const Case cases[] = {{0, 480, 240}, {300, 300, 150}, {800, 600, 300}};
  for (const Case& c : cases) {
    Result<Thumbnail> t = source.WindowThumbnail(w.id(), c.maxWidth);
    ASSERT_TRUE(t) << t.error().text;
    EXPECT_EQ(t->Width, c.w);
    EXPECT_EQ(t->Height, c.h);
    Result<DecodedImage> back = DecodeImage(t->Jpeg);
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(back->width, c.w);
    EXPECT_EQ(back->height, c.h);
  }
  const std::uint32_t id = w.id();
  w.Destroy();
  Result<Thumbnail> gone = source.WindowThumbnail(id, 0);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().text.find("不在了") != std::string::npos) << gone.error().text;
}

// Frames and log lines of a stream, waited for with a guard.
struct Collected {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<CapturedFrame> frames;
  std::vector<std::string> logs;

  template <class P>
  bool WaitFor(P done) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return done(*this); });
  }
};

WinWindowSource::Config Recording(Collected& c) {
  WinWindowSource::Config config;
  config.log = [&c](std::string_view line) {
    std::lock_guard lock(c.mu);
    c.logs.emplace_back(line);
    c.cv.notify_all();
  };
  return config;
}

TEST(WinStream, DeliversJpegFramesOfTheWindowUntilStopped) {
  PaintedWindow w(L"streamed", 50, 50, 400, 200, RGB(0, 128, 255));
  Collected c;
  WinWindowSource source(nullptr, Recording(c));
  std::stop_source stop;
  auto ctrl = source.StartWindowStream(
      stop.get_token(), StreamOptions{.WindowID = w.id(), .MaxFPS = 0, .MaxWidth = 200},
      [&](CapturedFrame f) {
        std::lock_guard lock(c.mu);
        c.frames.push_back(std::move(f));
        c.cv.notify_all();
      });
  ASSERT_TRUE(ctrl) << ctrl.error().text;
  EXPECT_EQ((*ctrl)->Options().MaxFPS, 30);
  EXPECT_EQ((*ctrl)->Options().Quality, 75);
  ASSERT_TRUE(c.WaitFor([](Collected& x) { return !x.frames.empty(); }));
  {
    std::lock_guard lock(c.mu);
    const CapturedFrame& f = c.frames.front();
    EXPECT_EQ(f.Seq, 1u);
    EXPECT_EQ(f.WindowID, w.id());
    EXPECT_EQ(f.Codec, 1);
    EXPECT_FALSE(f.Keyframe);
    EXPECT_EQ(f.Width, 200u);
    EXPECT_EQ(f.Height, 100u);
    Result<DecodedImage> back = DecodeImage(f.Data);
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(back->width, 200);
  }
  // A new width reaches the running loop.
  (*ctrl)->Update(StreamOptions{.WindowID = 1, .MaxWidth = 100});
  EXPECT_EQ((*ctrl)->Options().WindowID, w.id());
  ASSERT_TRUE(c.WaitFor([](Collected& x) { return x.frames.back().Width == 100; }));
  stop.request_stop();
  ASSERT_TRUE(Eventually([&] { return source.running() == 0; }));
  std::size_t n;
  {
    std::lock_guard lock(c.mu);
    n = c.frames.size();
    EXPECT_TRUE(c.logs.empty());
  }
  source.Close();
  std::lock_guard lock(c.mu);
  EXPECT_EQ(c.frames.size(), n);
}

TEST(WinStream, AWindowThatGoesAwayIsLoggedOnceAndTheStreamLivesOn) {
  auto w = std::make_unique<PaintedWindow>(L"vanishing", 80, 80, 160, 120, RGB(9, 99, 199));
  const std::uint32_t id = w->id();
  Collected c;
  WinWindowSource source(nullptr, Recording(c));
  std::stop_source stop;
  auto ctrl = source.StartWindowStream(stop.get_token(), StreamOptions{.WindowID = id},
                                       [&](CapturedFrame f) {
                                         std::lock_guard lock(c.mu);
                                         c.frames.push_back(std::move(f));
                                         c.cv.notify_all();
                                       });
  ASSERT_TRUE(ctrl) << ctrl.error().text;
  ASSERT_TRUE(c.WaitFor([](Collected& x) { return !x.frames.empty(); }));
  w->Destroy();  // mid-stream
  ASSERT_TRUE(c.WaitFor([](Collected& x) { return !x.logs.empty(); }));
  // The loop keeps retrying; the same failure is not logged again.
  EXPECT_EQ(source.running(), 1);
  {
    std::lock_guard lock(c.mu);
    ASSERT_EQ(c.logs.size(), 1u);
    const std::string prefix = "Windows 图形: 窗口 " + std::to_string(id) + " 截图失败：窗口 " +
                               std::to_string(id) + " 不在了：";
    EXPECT_TRUE(c.logs[0].starts_with(prefix)) << c.logs[0];
  }
  stop.request_stop();
  ASSERT_TRUE(Eventually([&] { return source.running() == 0; }));
  std::lock_guard lock(c.mu);
  EXPECT_EQ(c.logs.size(), 1u);
}

TEST(WinStream, AGoneWindowStartsNothing) {
  auto w = std::make_unique<PaintedWindow>(L"gone", 80, 80, 60, 60, RGB(0, 0, 0));
  const std::uint32_t id = w->id();
  w->Destroy();
  WinWindowSource source(nullptr);
  bool called = false;
  auto ctrl = source.StartWindowStream(std::stop_token{}, StreamOptions{.WindowID = id},
                                       [&](CapturedFrame) { called = true; });
  ASSERT_FALSE(ctrl);
  EXPECT_TRUE(ctrl.error().text.starts_with("窗口 " + std::to_string(id) + " 不在了："));
  EXPECT_EQ(source.running(), 0);
  EXPECT_FALSE(called);
}

TEST(WinStream, CloseStopsEveryStreamAndLaterStartsFail) {
  PaintedWindow w(L"closing", 60, 60, 100, 100, RGB(100, 0, 100));
  WinWindowSource source(nullptr);
  std::atomic<int> frames{0};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(source.StartWindowStream(std::stop_token{}, StreamOptions{.WindowID = w.id()},
                                         [&](CapturedFrame) { ++frames; }));
  }
  ASSERT_TRUE(Eventually([&] { return frames.load() >= 2; }));
  source.Close();
  EXPECT_EQ(source.running(), 0);
  const int after = frames.load();
  auto late = source.StartWindowStream(std::stop_token{}, StreamOptions{.WindowID = w.id()},
                                       [&](CapturedFrame) { ++frames; });
  ASSERT_FALSE(late);
  EXPECT_EQ(frames.load(), after);
}

// ---- provider ---------------------------------------------------------------

TEST(WinProvider, OffersItsPartsAndAllPermissions) {
  std::shared_ptr<Provider> p = NewWinProvider();
  EXPECT_NE(p->windows(), nullptr);
  EXPECT_NE(p->displays(), nullptr);
  EXPECT_NE(p->appIcons(), nullptr);
  EXPECT_EQ(p->privacyCurtain(), nullptr);
  EXPECT_EQ(p->phoneScreen(), nullptr);
  EXPECT_EQ(p->audio(), nullptr);
  const PermissionStatus perm = p->Permissions();
  EXPECT_TRUE(perm.HasGUI && perm.ScreenRecording && perm.Accessibility);

  PaintedWindow w(L"provider stream", 60, 60, 100, 100, RGB(100, 0, 100));
  std::atomic<int> frames{0};
  ASSERT_TRUE(p->windows()->StartWindowStream(std::stop_token{}, StreamOptions{.WindowID = w.id()},
                                              [&](CapturedFrame) { ++frames; }));
  ASSERT_TRUE(Eventually([&] { return frames.load() >= 1; }));
  // Close ends the streams (and answers once more without harm).
  (void)p->Close();
  const int after = frames.load();
  (void)p->Close();
  EXPECT_EQ(frames.load(), after);
}

TEST(SystemFn, AMissingFunctionIsNamedAndOnlyItsFeatureFails) {
  const SystemFn<int WINAPI()> missing{Dll::User32, "CorvaneNoSuchFunction"};
  const SystemFn<decltype(::GetDesktopWindow)> present{Dll::User32, "GetDesktopWindow"};
  EXPECT_FALSE(missing);
  ASSERT_TRUE(present);
  EXPECT_EQ(present(), GetDesktopWindow());
  Result<> need = Need(present, missing);
  ASSERT_FALSE(need);
  EXPECT_EQ(need.error().text, "CorvaneNoSuchFunction is not available on this Windows");
  EXPECT_TRUE(Need(present));
}

TEST(DpiAwareness, IsAskedForWhereTheSystemHasIt) {
  // Wine has SetProcessDpiAwarenessContext but answers FALSE; the provider
  // is made all the same (see WinProvider above).
  const SystemFn<BOOL WINAPI(HANDLE)> setCtx{Dll::User32, "SetProcessDpiAwarenessContext"};
  const bool has = static_cast<bool>(setCtx);
  const bool aware = MakeDpiAware();
  if (!has) {
    EXPECT_FALSE(aware);
    GTEST_SKIP() << "SetProcessDpiAwarenessContext is missing here";
  }
  if (!aware) {
    GTEST_SKIP() << "SetProcessDpiAwarenessContext answers FALSE here (Wine): window "
                    "rectangles are the system's unscaled ones";
  }
  // Per-monitor aware: GetAwarenessFromDpiAwarenessContext answers 2.
  const SystemFn<HANDLE WINAPI()> getCtx{Dll::User32, "GetThreadDpiAwarenessContext"};
  const SystemFn<int WINAPI(HANDLE)> awareness{Dll::User32, "GetAwarenessFromDpiAwarenessContext"};
  ASSERT_TRUE(getCtx && awareness);
  EXPECT_EQ(awareness(getCtx()), 2);
}

}  // namespace
}  // namespace corvane::platform::win
