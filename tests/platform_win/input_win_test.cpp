// The Windows input injector: what each event turns into (through a
// recording driver), and the same events through SendInput reaching a real
// window.
#include "platform/win/input_win.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "platform/win/arrange_win.h"
#include "platform_win/input_win_window.h"
// After windows.h (which input_win_window.h includes).
#include <windowsx.h>  // NOLINT

namespace corvane::platform::win {
namespace {

using protocol::InputEvent;
using protocol::Rect;
using testwin::Message;
using testwin::RecordingWindow;

// What the injector did, in order: one entry per driver call.
struct Call {
  std::string what;  // "focus", "cursor", "send", "pause"
  std::vector<WinRecord> records;
  Point at;
  int ms = 0;
  bool operator==(const Call&) const = default;
};

WinRecord Down(std::uint16_t vk) { return WinKey{.vk = vk}; }
WinRecord Up(std::uint16_t vk) { return WinKey{.vk = vk, .up = true}; }
WinRecord UDown(char16_t u) { return WinKey{.unicode = static_cast<std::uint16_t>(u)}; }
WinRecord UUp(char16_t u) { return WinKey{.unicode = static_cast<std::uint16_t>(u), .up = true}; }
WinRecord Mouse(std::uint32_t flags, std::int32_t data = 0) {
  return WinMouse{.flags = flags, .data = data};
}
Call Send(std::vector<WinRecord> r) { return {.what = "send", .records = std::move(r)}; }

class RecordingDriver final : public InputDriver {
 public:
  explicit RecordingDriver(std::vector<Call>* calls) : calls_(calls) {}
  Result<Rect> Target(std::uint32_t id) override {
    if (id == kGone) return Fail("窗口 77 不在了：gone");
    if (id == 0 || (id & 0x80000000u) != 0) return Rect{0, 0, 1920, 1080};
    return Rect{100, 50, 100, 200};
  }
  void Focus(std::uint32_t) override { calls_->push_back({.what = "focus"}); }
  void SetCursor(Point p) override { calls_->push_back({.what = "cursor", .at = p}); }
  void Send(std::span<const WinRecord> r) override {
    calls_->push_back({.what = "send", .records = {r.begin(), r.end()}});
  }
  void Pause(std::chrono::milliseconds d) override {
    calls_->push_back({.what = "pause", .ms = static_cast<int>(d.count())});
  }
  static constexpr std::uint32_t kGone = 77;

 private:
  std::vector<Call>* calls_;
};

struct Recorded {
  std::vector<Call> calls;
  WinInput input{std::make_unique<RecordingDriver>(&calls)};
  std::vector<Call> take() { return std::exchange(calls, {}); }
};

constexpr std::uint32_t kWindow = 0x1234;
constexpr std::uint32_t kDisplay = 0x80000001;

TEST(WinInputPlan, PointsClampToTheTargetAndKeepInside) {
  struct Case {
    Rect r;
    double rx, ry;
    Point want;
  };
  const double nan = std::nan("");
  const std::vector<Case> cases = {
      {{10, 20, 100, 50}, 1.0, 1.0, {109, 69}},  // the last pixel, not one past it
      {{10, 20, 100, 50}, 0.5, 0.5, {60, 45}},  {{10, 20, 100, 50}, -3, 7, {10, 69}},
      {{10, 20, 100, 50}, nan, nan, {10, 20}},  {{-1920, 0, 1920, 1080}, 0.25, 0, {-1440, 0}},
      {{10, 20, 0, 0}, 1, 1, {10, 20}},  // no size: the corner
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TargetPoint(c.r, c.rx, c.ry), c.want) << c.rx << "," << c.ry;
  }
}

TEST(WinInputPlan, KeyNamesBecomeVirtualKeys) {
  struct Case {
    std::string name;
    std::optional<std::uint16_t> vk;
  };
  const std::vector<Case> cases = {
      {"Enter", 13},
      {"return", 13},
      {" ", 32},
      {"space", 32},
      {"esc", 27},
      {"BackSpace", 8},
      {"forwarddelete", 46},
      {"ArrowLeft", 37},
      {"pageup", 33},
      {"pagedown", 34},
      {"home", 36},
      {"end", 35},
      {"f1", 112},
      {"F12", 123},
      {"f24", 135},
      {"f25", std::nullopt},
      {"f0", std::nullopt},
      {"fx", std::nullopt},
      {"f", 70},
      {"Q", 81},
      {"z", 90},
      {"0", 48},
      {"9", 57},
      {";", 186},
      {"=", 187},
      {",", 188},
      {"-", 189},
      {".", 190},
      {"/", 191},
      {"`", 192},
      {"[", 219},
      {"\\", 220},
      {"]", 221},
      {"'", 222},
      {"minus", 189},
      {"equal", 187},
      {"grave", 192},
      {"backquote", 192},
      {"quote", 222},
      {"bracketright", 221},
      {"é", std::nullopt},
      {"", std::nullopt},
      {"enterx", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(WinVKForName(c.name), c.vk) << c.name;
}

TEST(WinInputPlan, KeyFlags) {
  struct Case {
    WinKey k;
    std::uint32_t flags;
  };
  const std::vector<Case> cases = {
      {{.vk = 'A'}, 0},
      {{.vk = 'A', .up = true}, kKeyUp},
      {{.vk = 0x21}, kKeyExtended},
      {{.vk = 0x28, .up = true}, kKeyExtended | kKeyUp},
      {{.vk = 0x29}, 0},
      {{.vk = 0x2e}, kKeyExtended},
      {{.vk = 0x5b}, kKeyExtended},
      {{.vk = 0x5c}, 0},
      {{.unicode = 0xe9}, kKeyUnicode},
      {{.unicode = 0xe9, .up = true}, kKeyUnicode | kKeyUp},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyFlags(c.k), c.flags) << c.k.vk << "/" << c.k.unicode;
}

TEST(WinInputPlan, ModifierNamesInFirstOrderWithoutRepeats) {
  EXPECT_EQ(ModifierVKs({"Cmd", "shift", "control", "bogus", "OPTION", "super", "meta"}),
            (std::vector<std::uint16_t>{17, 16, 18, 91}));
  EXPECT_TRUE(ModifierVKs({}).empty());
}

TEST(WinInputPlan, TextKeys) {
  EXPECT_EQ(TextKeys("a\r\nb"), (std::vector<WinKey>{{.unicode = 'a'},
                                                     {.unicode = 'a', .up = true},
                                                     {.vk = 13},
                                                     {.vk = 13, .up = true},
                                                     {.unicode = 'b'},
                                                     {.unicode = 'b', .up = true}}));
  EXPECT_EQ(
      TextKeys("\t\r"),
      (std::vector<WinKey>{{.vk = 9}, {.vk = 9, .up = true}, {.vk = 13}, {.vk = 13, .up = true}}));
  // Outside the BMP: both surrogates, each pressed and released.
  EXPECT_EQ(TextKeys("😀"), (std::vector<WinKey>{{.unicode = 0xd83d},
                                                {.unicode = 0xd83d, .up = true},
                                                {.unicode = 0xde00},
                                                {.unicode = 0xde00, .up = true}}));
  EXPECT_EQ(TextKeys("\xff"),
            (std::vector<WinKey>{{.unicode = 0xfffd}, {.unicode = 0xfffd, .up = true}}));
}

TEST(WinInputEvents, PointerEvents) {
  struct Case {
    const char* what;
    InputEvent ev;
    std::vector<Call> want;
  };
  const Point p{150, 150};  // rx, ry 0.5 of {100, 50, 100, 200}
  const std::vector<Case> cases = {
      {"move",
       {.window_id = kWindow, .kind = "mouse_move", .rx = 0.5, .ry = 0.5},
       {{.what = "cursor", .at = p}, Send({Mouse(kMouseMove)})}},
      {"drag",
       {.window_id = kWindow, .kind = "mouse_drag", .rx = 0.5, .ry = 0.5},
       {{.what = "cursor", .at = p}, Send({Mouse(kMouseMove)})}},
      {"left press focuses the window first",
       {.window_id = kWindow, .kind = "mouse_down", .rx = 0.5, .ry = 0.5},
       {{.what = "focus"}, {.what = "cursor", .at = p}, Send({Mouse(kMouseLeftDown)})}},
      {"a press on a display focuses nothing",
       {.window_id = kDisplay, .kind = "mouse_down", .rx = 0.5, .ry = 0.5},
       {{.what = "cursor", .at = {960, 540}}, Send({Mouse(kMouseLeftDown)})}},
      {"right release, no focus",
       {.window_id = kWindow, .kind = "mouse_up", .rx = 0.5, .ry = 0.5, .button = 1},
       {{.what = "cursor", .at = p}, Send({Mouse(kMouseRightUp)})}},
      {"middle press with modifiers held in one call each way",
       {.window_id = kWindow,
        .kind = "mouse_down",
        .rx = 0.5,
        .ry = 0.5,
        .button = 2,
        .modifiers = {"shift", "ctrl"}},
       {{.what = "focus"},
        {.what = "cursor", .at = p},
        Send({Down(16), Down(17)}),
        Send({Mouse(kMouseMiddleDown)}),
        Send({Up(17), Up(16)})}},
      {"scroll: vertical then horizontal, horizontal reversed",
       {.window_id = kWindow,
        .kind = "mouse_scroll",
        .rx = 0.5,
        .ry = 0.5,
        .delta_x = 80,
        .delta_y = -100,
        .modifiers = {"alt"}},
       {{.what = "cursor", .at = p},
        Send({Down(18)}),
        Send({Mouse(kMouseWheel, -240)}),
        Send({Mouse(kMouseHWheel, -240)}),
        Send({Up(18)})}},
      {"scroll below a notch sends no wheel and no modifier",
       {.window_id = kWindow, .kind = "mouse_scroll", .delta_y = 5, .modifiers = {"alt"}},
       {{.what = "cursor", .at = {100, 50}}}},
      {"one axis only",
       {.window_id = kWindow, .kind = "mouse_scroll", .delta_x = -40},
       {{.what = "cursor", .at = {100, 50}}, Send({Mouse(kMouseHWheel, 120)})}},
  };
  for (const auto& c : cases) {
    Recorded r;
    ASSERT_TRUE(r.input.InjectInput(c.ev)) << c.what;
    EXPECT_EQ(r.take(), c.want) << c.what;
  }
}

TEST(WinInputEvents, KeyEvents) {
  struct Case {
    const char* what;
    InputEvent ev;
    std::vector<Call> want;
  };
  const Call focus{.what = "focus"};
  const std::vector<Case> cases = {
      {"Q with cmd is Control+Q",
       {.window_id = kWindow, .kind = "key_shortcut", .key = "Q", .modifiers = {"cmd"}},
       {focus, Send({Down(17)}), Send({Down('Q')}), Send({Up('Q')}), Send({Up(17)})}},
      {"key down: modifiers one call each, in order",
       {.window_id = kWindow, .kind = "key_down", .key = "a", .modifiers = {"shift", "alt"}},
       {focus, Send({Down(16)}), Send({Down(18)}), Send({Down('A')})}},
      {"key up: the key, then modifiers in reverse",
       {.window_id = kWindow, .kind = "key_up", .key = "a", .modifiers = {"shift", "alt"}},
       {focus, Send({Up('A')}), Send({Up(18)}), Send({Up(16)})}},
      {"a key code when the name is empty",
       {.window_id = kWindow, .kind = "key_shortcut", .key_code = 36},
       {focus, Send({Down(13)}), Send({Up(13)})}},
      {"an extended key",
       {.window_id = kDisplay, .kind = "key_down", .key = "delete"},
       {Send({Down(46)})}},
      {"a character without a key is typed",
       {.window_id = kWindow, .kind = "key_down", .key = "é"},
       {focus, Send({UDown(0xe9), UUp(0xe9)})}},
  };
  for (const auto& c : cases) {
    Recorded r;
    ASSERT_TRUE(r.input.InjectInput(c.ev)) << c.what;
    EXPECT_EQ(r.take(), c.want) << c.what;
  }
}

TEST(WinInputEvents, TextInBatchesAndSubmit) {
  Recorded r;
  // 40 characters: 80 records, two calls with one pause between.
  std::string text(40, 'x');
  ASSERT_TRUE(r.input.InjectInput(
      {.window_id = kWindow, .kind = "ime_text", .text = text, .submit = "cmd_enter"}));
  auto calls = r.take();
  ASSERT_EQ(calls.size(), 8u);
  EXPECT_EQ(calls[0].what, "focus");
  EXPECT_EQ(calls[1].records.size(), 64u);
  EXPECT_EQ(calls[2], (Call{.what = "pause", .ms = 5}));
  EXPECT_EQ(calls[3].records.size(), 16u);
  EXPECT_EQ(calls[4], (Call{.what = "pause", .ms = 15}));
  EXPECT_EQ(calls[5], Send({Down(17)}));
  EXPECT_EQ(calls[6], Send({Down(13), Up(13)}));
  EXPECT_EQ(calls[7], Send({Up(17)}));

  ASSERT_TRUE(r.input.InjectInput({.window_id = kWindow, .kind = "ime_text", .submit = "enter"}));
  EXPECT_EQ(r.take(),
            (std::vector<Call>{
                {.what = "focus"}, {.what = "pause", .ms = 15}, Send({Down(13), Up(13)})}));
  ASSERT_TRUE(r.input.InjectInput(
      {.window_id = kWindow, .kind = "ime_text", .text = "中", .submit = "tab"}));
  EXPECT_EQ(r.take(), (std::vector<Call>{{.what = "focus"}, Send({UDown(u'中'), UUp(u'中')})}));
}

TEST(WinInputEvents, Errors) {
  struct Case {
    InputEvent ev;
    std::string error;
    bool anything = false;  // whether something was done before the error
  };
  const std::vector<Case> cases = {
      {{.window_id = RecordingDriver::kGone, .kind = "mouse_down"}, "窗口 77 不在了：gone"},
      {{.window_id = kWindow, .kind = "key_down", .key_code = 10}, "不认识的按键代码 10", true},
      {{.window_id = kWindow, .kind = "key_down", .key = "é", .modifiers = {"shift"}},
       "不认识的按键 \"é\"",
       true},
      {{.window_id = kWindow, .kind = "key_down", .key = "ab"}, "不认识的按键 \"ab\"", true},
      {{.window_id = kWindow, .kind = "pinch"}, "不支持的输入类型 \"pinch\""},
      {{.window_id = kWindow, .kind = "ime_text", .text = std::string(4097, 'a')},
       "text too long to type: 4097 characters, at most 4096"},
  };
  for (const auto& c : cases) {
    Recorded r;
    auto res = r.input.InjectInput(c.ev);
    ASSERT_FALSE(res) << c.error;
    EXPECT_EQ(res.error().text, c.error);
    auto calls = r.take();
    for (const auto& call : calls) EXPECT_NE(call.what, "send") << c.error;
    EXPECT_EQ(!calls.empty(), c.anything) << c.error;
  }
}

// Through SendInput to a real window.

class WinInputReal : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = &testwin::SharedWindow(0, 40, 40, 400, 300);
    ASSERT_NE(window_->hwnd(), nullptr);
    // In front before the first event: the activation that a press's focus
    // asks for is handled later by the window's own thread, and input sent
    // before it would go to the window in front until then.
    ASSERT_TRUE(arranger_.FocusWindow(window_->id()));
    ASSERT_TRUE(testwin::Eventually([&] { return ::GetForegroundWindow() == window_->hwnd(); }));
    window_->Clear();
    input_ = NewWinInput(&arranger_);
  }
  RECT rect() {
    RECT rc{};
    ::GetWindowRect(window_->hwnd(), &rc);
    return rc;
  }
  Result<> inject(InputEvent ev) {
    ev.window_id = window_->id();
    return input_->InjectInput(ev);
  }
  bool waitFor(UINT msg, std::size_t count = 1) {
    return window_->WaitFor([&](const std::vector<Message>& all) {
      return RecordingWindow::Only(all, {msg}).size() >= count;
    });
  }

  Win32Arranger arranger_;
  RecordingWindow* window_ = nullptr;
  std::unique_ptr<InputInjector> input_;
};

TEST_F(WinInputReal, ClickLandsOnTheWindowAtItsPoint) {
  ASSERT_TRUE(inject({.kind = "mouse_down", .rx = 0.5, .ry = 0.5}));
  ASSERT_TRUE(inject({.kind = "mouse_up", .rx = 0.5, .ry = 0.5}));
  ASSERT_TRUE(waitFor(WM_LBUTTONUP)) << "no WM_LBUTTONUP";
  EXPECT_EQ(::GetForegroundWindow(), window_->hwnd());
  auto down = RecordingWindow::Only(window_->Messages(), {WM_LBUTTONDOWN});
  ASSERT_EQ(down.size(), 1u);
  // The press's screen point is the window rectangle's middle.
  POINT pt{GET_X_LPARAM(down[0].lp), GET_Y_LPARAM(down[0].lp)};
  ::ClientToScreen(window_->hwnd(), &pt);
  const RECT rc = rect();
  EXPECT_EQ(pt.x, rc.left + (rc.right - rc.left) / 2);
  EXPECT_EQ(pt.y, rc.top + (rc.bottom - rc.top) / 2);
}

TEST_F(WinInputReal, ADisplayTargetIsTheScreen) {
  // The window's middle, as a point of the first display (the whole screen
  // under Wine's one monitor).
  const RECT rc = rect();
  const double w = ::GetSystemMetrics(SM_CXSCREEN), h = ::GetSystemMetrics(SM_CYSCREEN);
  const double rx = (rc.left + rc.right) / 2 / w, ry = (rc.top + rc.bottom) / 2 / h;
  for (std::uint32_t display : {0x80000001u, 0u}) {
    window_->Clear();
    ASSERT_TRUE(input_->InjectInput(
        {.window_id = display, .kind = "mouse_down", .rx = rx, .ry = ry, .button = 1}));
    ASSERT_TRUE(input_->InjectInput(
        {.window_id = display, .kind = "mouse_up", .rx = rx, .ry = ry, .button = 1}));
    ASSERT_TRUE(waitFor(WM_RBUTTONUP)) << "no WM_RBUTTONUP for display id " << display;
    POINT at{};
    ::GetCursorPos(&at);
    EXPECT_NEAR(at.x, (rc.left + rc.right) / 2, 1);
    EXPECT_NEAR(at.y, (rc.top + rc.bottom) / 2, 1);
  }
}

TEST_F(WinInputReal, WheelBothAxes) {
  ASSERT_TRUE(inject({.kind = "mouse_down", .rx = 0.5, .ry = 0.5}));
  ASSERT_TRUE(inject({.kind = "mouse_up", .rx = 0.5, .ry = 0.5}));
  ASSERT_TRUE(inject({.kind = "mouse_scroll", .rx = 0.5, .ry = 0.5, .delta_y = 80}));
  ASSERT_TRUE(inject({.kind = "mouse_scroll", .rx = 0.5, .ry = 0.5, .delta_x = 40}));
  ASSERT_TRUE(waitFor(WM_MOUSEHWHEEL)) << "no WM_MOUSEHWHEEL";
  auto wheels = RecordingWindow::Only(window_->Messages(), {WM_MOUSEWHEEL, WM_MOUSEHWHEEL});
  ASSERT_EQ(wheels.size(), 2u);
  EXPECT_EQ(wheels[0].msg, UINT(WM_MOUSEWHEEL));
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheels[0].wp), 240);
  EXPECT_EQ(wheels[1].msg, UINT(WM_MOUSEHWHEEL));
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheels[1].wp), -120);
}

TEST_F(WinInputReal, KeysAndTextArrive) {
  ASSERT_TRUE(inject({.kind = "key_shortcut", .key = "pagedown"}));
  ASSERT_TRUE(inject({.kind = "ime_text", .text = "é中", .submit = "enter"}));
  // Enter's key press ends it: WM_CHAR 13 after the two characters.
  ASSERT_TRUE(window_->WaitFor([](const std::vector<Message>& all) {
    auto chars = RecordingWindow::Only(all, {WM_CHAR});
    return !chars.empty() && chars.back().wp == 13;
  })) << "the text and Enter did not arrive";
  auto all = window_->Messages();
  auto downs = RecordingWindow::Only(all, {WM_KEYDOWN});
  ASSERT_FALSE(downs.empty());
  EXPECT_EQ(downs.front().wp, WPARAM(VK_NEXT));
  EXPECT_NE(HIWORD(downs.front().lp) & KF_EXTENDED, 0) << "page down is an extended key";
  std::u16string chars;
  for (const auto& m : RecordingWindow::Only(all, {WM_CHAR})) {
    chars += static_cast<char16_t>(m.wp);
  }
  EXPECT_EQ(chars, u"é中\r");
}

TEST_F(WinInputReal, AGoneWindowAnswersAnError) {
  RecordingWindow gone(L"corvane gone", 10, 10, 100, 100, false);
  const std::uint32_t id = gone.id();
  gone.Destroy();
  auto r = input_->InjectInput({.window_id = id, .kind = "mouse_down"});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text, ::testing::StartsWith("窗口 " + std::to_string(id) + " 不在了："));
}

}  // namespace
}  // namespace corvane::platform::win
