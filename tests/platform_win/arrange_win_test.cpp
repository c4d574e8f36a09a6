// Focus and resize of real windows.
#include "platform/win/arrange_win.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform_win/input_win_window.h"

namespace corvane::platform::win {
namespace {

using testwin::RecordingWindow;

SIZE outerSize(HWND w) {
  RECT rc{};
  ::GetWindowRect(w, &rc);
  return {rc.right - rc.left, rc.bottom - rc.top};
}

TEST(WinArrange, FocusBringsAWindowToTheFront) {
  RecordingWindow& a = testwin::SharedWindow(0, 10, 10, 300, 200);
  RecordingWindow& b = testwin::SharedWindow(1, 460, 60, 300, 200);
  Win32Arranger arranger;
  ASSERT_TRUE(arranger.FocusWindow(a.id()));
  EXPECT_TRUE(testwin::Eventually([&] { return ::GetForegroundWindow() == a.hwnd(); }));
  ASSERT_TRUE(arranger.FocusWindow(b.id()));
  EXPECT_TRUE(testwin::Eventually([&] { return ::GetForegroundWindow() == b.hwnd(); }));
  ASSERT_TRUE(arranger.FocusWindow(a.id()));
  EXPECT_TRUE(testwin::Eventually([&] { return ::GetForegroundWindow() == a.hwnd(); }));
  // Already in front: nothing to do, no error.
  EXPECT_TRUE(arranger.FocusWindow(a.id()));
}

TEST(WinArrange, FocusRestoresAMinimizedWindow) {
  RecordingWindow& a = testwin::SharedWindow(0, 10, 10, 300, 200);
  ::ShowWindow(a.hwnd(), SW_MINIMIZE);
  ASSERT_TRUE(::IsIconic(a.hwnd()));
  Win32Arranger arranger;
  ASSERT_TRUE(arranger.FocusWindow(a.id()));
  EXPECT_FALSE(::IsIconic(a.hwnd()));
  EXPECT_TRUE(testwin::Eventually([&] { return ::GetForegroundWindow() == a.hwnd(); }));
}

TEST(WinArrange, ResizeKeepsTheCornerAndTruncates) {
  RecordingWindow& a = testwin::SharedWindow(0, 30, 40, 500, 400);
  Win32Arranger arranger;
  RECT before{};
  ::GetWindowRect(a.hwnd(), &before);
  ASSERT_TRUE(arranger.ResizeWindow(a.id(), 321.9, 234.5));
  RECT after{};
  ::GetWindowRect(a.hwnd(), &after);
  EXPECT_EQ(after.left, before.left);
  EXPECT_EQ(after.top, before.top);
  EXPECT_EQ(outerSize(a.hwnd()).cx, 321);
  EXPECT_EQ(outerSize(a.hwnd()).cy, 234);
}

TEST(WinArrange, Errors) {
  RecordingWindow& a = testwin::SharedWindow(0, 30, 40, 300, 200);
  const std::uint32_t live = a.id();
  RecordingWindow gone(L"corvane gone", 30, 40, 300, 200, false);
  const std::uint32_t goneID = gone.id();
  gone.Destroy();
  Win32Arranger arranger;
  struct Case {
    const char* what;
    Result<> got;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"focus a gone window", arranger.FocusWindow(goneID), WindowGoneText(goneID)},
      {"resize a gone window", arranger.ResizeWindow(goneID, 300, 200), WindowGoneText(goneID)},
      {"focus a display id", arranger.FocusWindow(0x80000001), "窗口 2147483649 不在了"},
      {"zero width", arranger.ResizeWindow(live, 0, 200), "窗口大小不对"},
      {"below one high", arranger.ResizeWindow(live, 300, 0.5), "窗口大小不对"},
      {"not a number", arranger.ResizeWindow(live, std::nan(""), 200), "窗口大小不对"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.what;
    EXPECT_EQ(c.got.error().text, c.want) << c.what;
  }
  EXPECT_EQ(outerSize(a.hwnd()).cx, 300) << "a refused resize changed the window";
}

}  // namespace
}  // namespace corvane::platform::win
