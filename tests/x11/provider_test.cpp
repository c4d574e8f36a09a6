#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/app_icons.h"
#include "platform/display_lister.h"
#include "platform/headless/headless_provider.h"
#include "platform/input_injector.h"
#include "platform/lock_state.h"
#include "platform/power_controller.h"
#include "platform/window_mover.h"
#include "platform/window_source.h"
#include "platform/x11/logind_x11.h"
#include "platform/x11/provider_x11.h"
#include "platform/x11/x_connection.h"
#include "x11/xvfb.h"

namespace corvane::testing {
namespace {

// Sets DISPLAY for one scope (unset with nullopt) and puts it back after.
class DisplayEnv {
 public:
  // An empty string and nullopt are different cases: the first leaves DISPLAY set to nothing, the
  // second removes it from the environment.
  explicit DisplayEnv(std::optional<std::string> value) {
    // Copied before the change, because the pointer getenv returns need not survive the setenv or
    // unsetenv below.
    if (const char* old = std::getenv("DISPLAY")) old_ = old;
    if (value) {
      ::setenv("DISPLAY", value->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }
  ~DisplayEnv() {
    // Without an old value the variable is removed again, so that code run later does not find an
    // empty DISPLAY where there was none.
    if (old_) {
      ::setenv("DISPLAY", old_->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }

 private:
  std::optional<std::string> old_;
};

// A logind that is never there: no test may reach the real one.
class NoLogind final : public platform::x11::LogindRunner {
 public:
  Result<std::string> SessionPath() override { return Fail("no logind"); }
  // An error rather than false: the lock state has to turn a failed read into "not locked" by
  // itself.
  Result<bool> LockedHint(const std::string&) override { return Fail("no logind"); }
  Result<std::string> SessionUser(const std::string&) override { return Fail("no logind"); }
  Result<> CallSession(const std::string&, std::string_view) override { return Fail("no logind"); }
  Result<> CallManager(std::string_view, bool) override { return Fail("no logind"); }
  Result<int> Inhibit(std::string_view, std::string_view, std::string_view,
                      std::string_view) override {
    return Fail("no logind");
  }
};

TEST(CreateProvider, X11WhenTheDisplayOpensElseHeadless) {
  auto x = Xvfb::Start();
  ASSERT_TRUE(x) << x.error().text;
  struct Case {
    const char* name;
    std::optional<std::string> display;
    // Whether the display is expected to open; it also decides which parts may be null.
    bool gui;
  };
  const std::vector<Case> cases = {
      {"a live display", (*x)->display(), true},
      {"no DISPLAY", std::nullopt, false},
      {"an empty DISPLAY", std::string(), false},
      {"a display nobody serves", std::string(":4093"), false},
  };
  const bool hasLogind = platform::x11::NewSdBusLogind()->SessionPath().has_value();
  for (const auto& c : cases) {
    // Declared before the provider, so the provider is destroyed first and DISPLAY changes back
    // only after it. Each pass then starts from the original value.
    DisplayEnv env(c.display);
    auto p = platform::CreateProvider();
    ASSERT_TRUE(p) << c.name;
    auto& prov = **p;
    EXPECT_EQ(prov.Permissions().HasGUI, c.gui) << c.name;
    ASSERT_NE(prov.windows(), nullptr) << c.name;
    ASSERT_NE(prov.input(), nullptr) << c.name;
    // The lock state through logind either way; power by the same rule
    // with a display and without (see PowerOnlyWhereLogindFindsTheSession):
    // whether this machine's logind finds our session (a read, nothing runs).
    EXPECT_NE(prov.lockState(), nullptr) << c.name;
    EXPECT_EQ(prov.power() != nullptr, hasLogind) << c.name;
    // Windows and input exist in both providers, but these three parts are null without a display,
    // so a caller has to test them before use.
    EXPECT_EQ(prov.displays() != nullptr, c.gui) << c.name;
    EXPECT_EQ(prov.appIcons() != nullptr, c.gui) << c.name;
    EXPECT_EQ(prov.windowMover() != nullptr, c.gui) << c.name;
    // Nothing was opened on this server, so the live display lists no windows. Without a display
    // the listing still succeeds with an empty list.
    auto list = prov.windows()->ListWindows();
    ASSERT_TRUE(list) << c.name << ": " << list.error().text;
    EXPECT_TRUE(list->empty()) << c.name;
    if (!c.gui) {
      // An action on a window does fail without a display, unlike the listing above, and it
      // carries the shared text.
      EXPECT_EQ(prov.windows()->FocusWindow(5).error().text, platform::kNoDisplayText);
    } else {
      auto displays = prov.displays()->ListDisplays();
      ASSERT_TRUE(displays) << displays.error().text;
      EXPECT_EQ(displays->size(), 1u);
    }
  }
}

// A logind that finds the session and records what it is asked; it runs
// nothing.
class SessionLogind final : public platform::x11::LogindRunner {
 public:
  // Finding a path is what brings the power part in. CallManager below still fails, which does no
  // harm as the test only reads the list of actions.
  Result<std::string> SessionPath() override {
    return std::string("/org/freedesktop/login1/session/c1");
  }
  // Locked, because a failed read already gives "not locked": only true shows that the hint was
  // really read.
  Result<bool> LockedHint(const std::string&) override { return true; }
  Result<std::string> SessionUser(const std::string&) override { return std::string("ann"); }
  Result<> CallSession(const std::string&, std::string_view) override { return Fail("not here"); }
  Result<> CallManager(std::string_view, bool) override { return Fail("not here"); }
  Result<int> Inhibit(std::string_view, std::string_view, std::string_view,
                      std::string_view) override {
    return Fail("not here");
  }
};

// Both Linux providers offer power only where logind finds the session at
// start; without it there is no power part at all (the power family refuses
// every action as unsupported, and sleep prevention has nothing to hold),
// while the lock state stays and reads not locked.
TEST(LinuxProviders, PowerOnlyWhereLogindFindsTheSession) {
  auto x = Xvfb::Start();
  ASSERT_TRUE(x) << x.error().text;
  struct Case {
    const char* name;
    bool desktop;
    bool logind;
  };
  const std::vector<Case> cases = {
      {"X11 without logind", true, false},
      {"X11 with logind", true, true},
      {"headless without logind", false, false},
      {"headless with logind", false, true},
  };
  for (const auto& c : cases) {
    // A new runner for each case, since the provider takes it over by move.
    std::unique_ptr<platform::x11::LogindRunner> logind;
    if (c.logind) {
      logind = std::make_unique<SessionLogind>();
    } else {
      logind = std::make_unique<NoLogind>();
    }
    auto p = c.desktop ? platform::x11::NewX11Provider((*x)->display(), std::move(logind))
                       : platform::x11::NewLinuxHeadlessProvider(std::move(logind));
    EXPECT_EQ(p->Permissions().HasGUI, c.desktop) << c.name;
    ASSERT_NE(p->lockState(), nullptr) << c.name;
    // SessionLogind reads locked, NoLogind cannot be read: not locked.
    EXPECT_EQ(p->lockState()->LockStatus().ScreenLocked, c.logind) << c.name;
    // False in all four cases, also where the session was found and reads locked.
    EXPECT_FALSE(p->lockState()->LockStatus().CanUnlock) << c.name;
    if (!c.logind) {
      EXPECT_EQ(p->power(), nullptr) << c.name;
    } else {
      ASSERT_NE(p->power(), nullptr) << c.name;
      // Compares the order as well as the names.
      EXPECT_EQ(p->power()->PowerActions(),
                (std::vector<std::string>{"lock", "sleep", "restart", "shutdown", "logout"}))
          << c.name;
    }
    EXPECT_TRUE(p->Close()) << c.name;
  }
}

TEST(X11Provider, OutlivesItsXServerAndReconnects) {
  // The window manager is what gets the test window listed: it sets no WM_STATE itself, and would
  // not count as a client on a bare server.
  auto x = Xvfb::Start({.windowManager = true});
  ASSERT_TRUE(x) << x.error().text;
  auto p = platform::x11::NewX11Provider((*x)->display(), std::make_unique<NoLogind>());
  auto w = TestWindow::Spawn((*x)->display(), {"--title", "Before"});
  ASSERT_TRUE(w) << w.error().text;
  // Kept past the window's life, for the calls made after the server has stopped.
  const std::uint32_t before = (*w)->id();
  // The window manager takes the window in at its own pace, so the listing is polled.
  ASSERT_TRUE(WaitUntil([&] {
    auto l = p->windows()->ListWindows();
    return l && l->size() == 1;
  }));
  EXPECT_TRUE(p->Permissions().HasGUI);
  EXPECT_TRUE(p->Permissions().Accessibility);
  EXPECT_TRUE(p->windows()->WindowThumbnail(before, 100));

  (*w)->Close();
  (*x)->Stop();
  // Every part answers an error; none ends the process.
  EXPECT_FALSE(p->Permissions().HasGUI);
  // A lost display is an error, not an empty list, so a caller can tell it from a desktop without
  // windows.
  EXPECT_FALSE(p->windows()->ListWindows());
  EXPECT_FALSE(p->displays()->ListDisplays());
  EXPECT_FALSE(p->windows()->WindowThumbnail(before, 100));
  EXPECT_FALSE(p->windows()->FocusWindow(before));
  EXPECT_FALSE(p->windows()->ResizeWindow(before, 300, 200));
  EXPECT_FALSE(p->windowMover()->MoveWindow(before, 10, 10));
  protocol::InputEvent click{.window_id = before, .kind = "mouse_down", .rx = 0.5, .ry = 0.5};
  EXPECT_FALSE(p->input()->InjectInput(click));
  // Asked for by file path and not by window, yet the icon needs the display too.
  EXPECT_FALSE(p->appIcons()->AppIcon(CORVANE_BIN_DIR "/corvane_test_window", 32));
  // Never triggered: the stream has to fail at its start, not by being stopped.
  std::stop_source stop;
  EXPECT_FALSE(p->windows()->StartWindowStream(
      stop.get_token(), platform::StreamOptions{.WindowID = before}, [](auto) {}));

  // The provider keeps the display name it was built with, so it can only find the server again
  // under that name.
  ASSERT_TRUE((*x)->Restart());
  auto again = TestWindow::Spawn((*x)->display(), {"--title", "After"});
  ASSERT_TRUE(again) << again.error().text;
  // A fresh server hands out ids anew, so this one may equal the old id; nothing below relies on
  // the two differing.
  const std::uint32_t after = (*again)->id();
  // The parts reopen the display on their own, within a retry interval.
  EXPECT_TRUE(WaitUntil([&] {
    auto l = p->windows()->ListWindows();
    return l && l->size() == 1 && (*l)[0].window_id == after;
  }));
  EXPECT_TRUE(WaitUntil([&] { return p->Permissions().HasGUI; }));
  // Each part gets its own wait, since one part having reconnected does not show that the others
  // have.
  EXPECT_TRUE(WaitUntil([&] { return p->displays()->ListDisplays().has_value(); }));
  EXPECT_TRUE(WaitUntil([&] { return p->windows()->WindowThumbnail(after, 100).has_value(); }));
  EXPECT_TRUE(WaitUntil([&] { return p->windows()->FocusWindow(after).has_value(); }));
  // A move leaves no button held on the live server, however often the wait repeats it.
  protocol::InputEvent move{.window_id = after, .kind = "mouse_move", .rx = 0.5, .ry = 0.5};
  EXPECT_TRUE(WaitUntil([&] { return p->input()->InjectInput(move).has_value(); }));
  EXPECT_TRUE(p->Close());
}

}  // namespace
}  // namespace corvane::testing
