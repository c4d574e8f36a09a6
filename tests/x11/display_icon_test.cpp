#include <gtest/gtest.h>
#include <spng.h>
#include <sys/uio.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/x11/display_lister_x11.h"
#include "platform/x11/icon_x11.h"
#include "platform/x11/x_request.h"
#include "x11/xvfb.h"

namespace corvane::testing {
namespace {

namespace x11 = platform::x11;
using protocol::DisplayInfo;
using protocol::Rect;

constexpr std::uint32_t kD1 = 0x80000001, kD2 = 0x80000002, kD3 = 0x80000003, kAll = 0x80000063;
const std::string kProgram = CORVANE_BIN_DIR "/corvane_test_window";

TEST(DisplaysOf, NamesAndOrder) {
  const Rect screen{0, 0, 3840, 1080};
  struct Case {
    const char* name;
    std::vector<x11::MonitorRect> monitors;
    std::vector<DisplayInfo> want;
  };
  const std::vector<Case> cases = {
      {"none: the whole desktop", {}, {{kD1, "整个桌面", true, screen}}},
      {"empty ones do not count",
       {{.x = 0, .y = 0, .width = 0, .height = 1080}},
       {{kD1, "整个桌面", true, screen}}},
      {"one, even when not marked primary",
       {{.x = 0, .y = 0, .width = 1920, .height = 1080}},
       {{kD1, "主显示器", true, {0, 0, 1920, 1080}}}},
      {"the primary first, then by left edge, then the whole screen",
       {{.x = 1920, .y = 0, .width = 1920, .height = 1080},
        {.x = 0, .y = 0, .width = 1920, .height = 1080, .primary = true},
        {.x = -1280, .y = 0, .width = 1280, .height = 1024}},
       {{kD1, "主显示器", true, {0, 0, 1920, 1080}},
        {kD2, "显示器 2", false, {-1280, 0, 1280, 1024}},
        {kD3, "显示器 3", false, {1920, 0, 1920, 1080}},
        {kAll, "所有显示器", false, screen}}},
      {"same left edge: by top edge",
       {{.x = 0, .y = 1080, .width = 1920, .height = 1080},
        {.x = 0, .y = 0, .width = 1920, .height = 1080}},
       {{kD1, "主显示器", true, {0, 0, 1920, 1080}},
        {kD2, "显示器 2", false, {0, 1080, 1920, 1080}},
        {kAll, "所有显示器", false, screen}}},
  };
  for (const auto& c : cases) EXPECT_EQ(x11::DisplaysOf(c.monitors, screen), c.want) << c.name;
  // No whole-screen entry for a screen without size.
  auto two = x11::DisplaysOf(
      {{.x = 0, .y = 0, .width = 10, .height = 10}, {.x = 10, .y = 0, .width = 10, .height = 10}},
      Rect{});
  EXPECT_EQ(two.size(), 2u);
}

TEST(X11Displays, TheServersMonitors) {
  auto x = Xvfb::Start();
  ASSERT_TRUE(x) << x.error().text;
  auto display = std::make_shared<x11::XDisplay>((*x)->display());
  x11::X11DisplayLister lister(display);
  auto one = lister.ListDisplays();
  ASSERT_TRUE(one) << one.error().text;
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0], (DisplayInfo{kD1, "主显示器", true, {0, 0, 1280, 800}}));

  // Two monitors of the one screen, the right one primary.
  auto c = x11::XConnection::Open((*x)->display());
  ASSERT_TRUE(c) << c.error().text;
  auto& conn = **c;
  // RRSetMonitor sent by hand (xcb's wrapper closes the connection with a
  // request-length error).
  auto addMonitor = [&](const char* name, int x0, int w, bool primary) {
    struct {
      std::uint32_t header;  // opcode and length, filled in by xcb
      std::uint32_t window;
      xcb_randr_monitor_info_t info;
    } body{};
    static_assert(sizeof(body) == 32);
    body.window = conn.root();
    body.info.name = conn.Intern(name);
    body.info.primary = primary;
    body.info.x = static_cast<std::int16_t>(x0);
    body.info.width = static_cast<std::uint16_t>(w);
    body.info.height = 800;
    body.info.width_in_millimeters = 100;
    body.info.height_in_millimeters = 100;
    iovec parts[4] = {};
    parts[2].iov_base = &body;
    parts[2].iov_len = sizeof body;
    xcb_protocol_request_t req{};
    req.count = 2;
    req.ext = &xcb_randr_id;
    req.opcode = XCB_RANDR_SET_MONITOR;
    req.isvoid = 1;
    unsigned seq = xcb_send_request(conn.raw(), XCB_REQUEST_CHECKED, parts + 2, &req);
    return conn.Check(seq, "RRSetMonitor");
  };
  auto left = addMonitor("LEFT", 0, 640, false);
  ASSERT_TRUE(left) << left.error().text << " " << xcb_connection_has_error(conn.raw());
  auto right = addMonitor("RIGHT", 640, 640, true);
  ASSERT_TRUE(right) << right.error().text;
  auto monitors = x11::ReadMonitors(conn);
  ASSERT_TRUE(monitors);
  auto list = lister.ListDisplays();
  ASSERT_TRUE(list) << list.error().text;
  // The server may keep its own monitor of the whole output beside ours.
  ASSERT_GE(list->size(), 3u);
  EXPECT_EQ(list->front(), (DisplayInfo{kD1, "主显示器", true, {640, 0, 640, 800}}));
  EXPECT_EQ(list->back(), (DisplayInfo{kAll, "所有显示器", false, {0, 0, 1280, 800}}));
  EXPECT_TRUE(std::ranges::any_of(*list, [](const DisplayInfo& d) {
    return d.bounds == Rect{0, 0, 640, 800} && !d.main && d.name.starts_with("显示器 ");
  }));
}

// A decoded PNG: width, height, RGBA bytes.
struct Decoded {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

Decoded Decode(const protocol::Bytes& png) {
  Decoded d;
  auto img = x11::DecodePng(png);
  EXPECT_TRUE(img) << img.error().text;
  if (!img) return d;
  d.width = img->width;
  d.height = img->height;
  for (std::uint32_t p : img->argb) {
    d.rgba.insert(d.rgba.end(),
                  {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                   static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 24)});
  }
  return d;
}

TEST(IconImages, ParseNearestAndScale) {
  // 1x1 red, then 2x2 of four colours, then an entry that claims too much.
  std::vector<std::uint32_t> value = {
      1, 1, 0xFFFF0000, 2, 2, 0xFF0000FF, 0x80FFFFFF, 0xFF00FF00, 0x00000000, 64, 64, 1, 2, 3};
  auto images = x11::ParseNetWmIcon(value);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[1].width, 2);
  struct Case {
    int size, wantSide;
  };
  for (auto [size, want] : std::vector<Case>{{1, 1}, {2, 2}, {64, 2}}) {
    ASSERT_NE(x11::NearestIcon(images, size), nullptr);
    EXPECT_EQ(x11::NearestIcon(images, size)->width, want) << size;
  }
  // Equally near: the larger one.
  std::vector<x11::IconImage> tie = {{16, 16, std::vector<std::uint32_t>(256)},
                                     {48, 48, std::vector<std::uint32_t>(48 * 48)}};
  EXPECT_EQ(x11::NearestIcon(tie, 32)->width, 48);
  EXPECT_EQ(x11::NearestIcon({}, 32), nullptr);
  EXPECT_TRUE(x11::ParseNetWmIcon(std::vector<std::uint32_t>{0, 0, 5}).empty());

  // The 2x2 image scaled to 1x1 is the mean of its pixels, alpha included.
  auto png = x11::IconPng(images[1], 1);
  ASSERT_TRUE(png) << png.error().text;
  auto d = Decode(*png);
  ASSERT_EQ(d.width, 1);
  EXPECT_EQ(d.rgba, (std::vector<std::uint8_t>{(0xFF) / 4, (0xFF + 0xFF) / 4, (0xFF + 0xFF) / 4,
                                               (0xFF + 0x80 + 0xFF + 0) / 4}));
  // Up: each source pixel covers a 2x2 block.
  auto big = x11::IconPng(images[1], 4);
  ASSERT_TRUE(big);
  auto b = Decode(*big);
  ASSERT_EQ(b.width, 4);
  EXPECT_EQ(std::vector<std::uint8_t>(b.rgba.begin(), b.rgba.begin() + 4),
            (std::vector<std::uint8_t>{0, 0, 0xFF, 0xFF}));
  EXPECT_EQ(std::vector<std::uint8_t>(b.rgba.begin() + 4, b.rgba.begin() + 8),
            (std::vector<std::uint8_t>{0, 0, 0xFF, 0xFF}));
  EXPECT_FALSE(x11::IconPng(images[1], 0));
  EXPECT_FALSE(x11::IconPng({3, 3, std::vector<std::uint32_t>(4)}, 8));
}

TEST(X11AppIcons, FromTheWindowsIcon) {
  auto x = Xvfb::Start();
  ASSERT_TRUE(x) << x.error().text;
  auto w = TestWindow::Spawn((*x)->display(), {"--title", "Iconic app", "--wm-state", "normal",
                                               "--icon", "16:ff0000ff", "--icon", "48:00ff00ff"});
  ASSERT_TRUE(w) << w.error().text;
  auto display = std::make_shared<x11::XDisplay>((*x)->display());
  x11::X11AppIcons icons(display, {});
  struct Case {
    int size;
    std::uint8_t r, g, b;
  };
  for (auto [size, r, g, b] :
       std::vector<Case>{{20, 0xFF, 0, 0}, {32, 0, 0xFF, 0}, {64, 0, 0xFF, 0}}) {
    auto png = icons.AppIcon(kProgram, size);
    ASSERT_TRUE(png) << png.error().text;
    auto d = Decode(*png);
    EXPECT_EQ(d.width, size);
    EXPECT_EQ(d.height, size);
    ASSERT_FALSE(d.rgba.empty());
    EXPECT_EQ(d.rgba[0], r) << size;
    EXPECT_EQ(d.rgba[1], g) << size;
    EXPECT_EQ(d.rgba[2], b) << size;
    EXPECT_EQ(d.rgba[3], 0xFF);
  }
  auto none = icons.AppIcon("/usr/bin/no-such-program", 32);
  EXPECT_FALSE(none);
  EXPECT_EQ(icons.AppIcon("", 32).error().text, "empty appPath");
}

TEST(X11AppIcons, FromTheDesktopEntryInHicolor) {
  auto root = std::filesystem::temp_directory_path() /
              ("corvane-icons-" + std::to_string(std::random_device{}()));
  auto write = [&](const std::filesystem::path& p, const auto& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  };
  auto solid = [](int side, std::uint32_t argb) {
    return *x11::IconPng({side, side, std::vector<std::uint32_t>(side * side, argb)}, side);
  };
  std::string entry =
      "[Desktop Entry]\nName=Sketch\nExec=env GDK_BACKEND=x11 \"/opt/sketch/bin/sketch\" %U\n"
      "Icon=sketch\n[Desktop Action new]\nIcon=wrong\n";
  write(root / "applications" / "org.example.Sketch.desktop", entry);
  std::string other =
      "[Desktop Entry]\nExec=/usr/bin/paint\nIcon=" + (root / "abs" / "paint.png").string() + "\n";
  write(root / "applications" / "paint.desktop", other);
  write(root / "abs" / "paint.png", solid(8, 0xFF123456));
  write(root / "icons" / "hicolor" / "16x16" / "apps" / "sketch.png", solid(16, 0xFFFF0000));
  write(root / "icons" / "hicolor" / "64x64" / "apps" / "sketch.png", solid(64, 0xFF0000FF));
  write(root / "icons" / "hicolor" / "scalable" / "apps" / "sketch.svg", std::string("<svg/>"));

  EXPECT_EQ(x11::DesktopEntryIcon("/opt/sketch/bin/sketch", {root}), "sketch");
  EXPECT_EQ(x11::DesktopEntryIcon("/usr/local/bin/sketch", {root}), "sketch");  // by file name
  EXPECT_EQ(x11::DesktopEntryIcon("/usr/bin/unknown", {root}), std::nullopt);
  EXPECT_EQ(x11::FindIconPng("sketch", 20, {root}),
            root / "icons" / "hicolor" / "16x16" / "apps" / "sketch.png");
  EXPECT_EQ(x11::FindIconPng("sketch", 48, {root}),
            root / "icons" / "hicolor" / "64x64" / "apps" / "sketch.png");
  EXPECT_EQ(x11::FindIconPng("../sketch", 48, {root}), std::nullopt);

  // No display at all: the files still answer.
  auto display = std::make_shared<x11::XDisplay>(":9999");
  x11::X11AppIcons icons(display, {root});
  struct Case {
    std::string path;
    int size;
    std::uint32_t rgb;
  };
  for (const auto& c : std::vector<Case>{{"/opt/sketch/bin/sketch", 20, 0xFF0000},
                                         {"/opt/sketch/bin/sketch", 48, 0x0000FF},
                                         {"/usr/bin/paint", 32, 0x123456}}) {
    auto png = icons.AppIcon(c.path, c.size);
    ASSERT_TRUE(png) << c.path << ": " << png.error().text;
    auto d = Decode(*png);
    EXPECT_EQ(d.width, c.size);
    ASSERT_FALSE(d.rgba.empty());
    EXPECT_EQ((std::uint32_t{d.rgba[0]} << 16) | (d.rgba[1] << 8) | d.rgba[2], c.rgb) << c.path;
  }
  EXPECT_FALSE(icons.AppIcon("/usr/bin/unknown", 32));
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace corvane::testing
