// The lock state of a Windows host and its refusal to unlock.
#include "platform/win/lock_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <mutex>

#include "unlock/unlocker.h"

namespace corvane::platform::win {
namespace {

TEST(WinLock, LockedByTheInputDesktop) {
  struct Case {
    InputDesktop d;
    bool locked;
  };
  const std::vector<Case> cases = {
      {{.opened = false}, true},  // not even openable: the secure desktop
      {{.opened = true, .name = L"Default"}, false},
      {{.opened = true, .name = L"Winlogon"}, true},
      {{.opened = true, .name = L"WINLOGON"}, true},
      {{.opened = true, .name = L"winlogon2"}, false},
      {{.opened = true, .name = std::nullopt}, false},  // a failed query
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LockedBy(c.d), c.locked)
        << (c.d.name ? std::string(c.d.name->begin(), c.d.name->end()) : "(none)");
  }
}

TEST(WinLock, StatusFromTheReader) {
  WinLockState locked([] { return InputDesktop{.opened = true, .name = L"Winlogon"}; });
  auto s = locked.LockStatus();
  EXPECT_TRUE(s.ScreenLocked);
  EXPECT_FALSE(s.CanUnlock);
  WinLockState open([] { return InputDesktop{.opened = true, .name = L"Default"}; });
  EXPECT_FALSE(open.LockStatus().ScreenLocked);
}

TEST(WinLock, TheRealDesktopIsNotLocked) {
  WinLockState lock;
  auto s = lock.LockStatus();
  EXPECT_FALSE(s.ScreenLocked);
  EXPECT_FALSE(s.CanUnlock);
  wchar_t user[256] = {};
  const DWORD n = ::GetEnvironmentVariableW(L"USERNAME", user, 256);
  ASSERT_GT(n, 0u) << "USERNAME is not set";
  EXPECT_EQ(s.LoginUser, std::string(user, user + n));  // ASCII in a test prefix
  auto d = SystemInputDesktop()();
  EXPECT_TRUE(d.opened) << "OpenInputDesktop failed";
  ASSERT_TRUE(d.name) << "GetUserObjectInformationW(UOI_NAME) failed";
  EXPECT_EQ(*d.name, L"Default");
}

TEST(WinLock, UnlockIsRefused) {
  WinLockState lock;
  auto r = lock.UnlockScreen("secret", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Windows 主机暂不支持远程解锁屏幕");
  auto v = lock.UnlockScreen("secret", true);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().text, "Windows 主机暂不支持远程解锁屏幕");
}

// What a client hears when it asks this host to unlock.
TEST(WinLock, UnlockAnswersTheWindowsText) {
  WinLockState lock;
  std::mutex mu;
  for (bool verifyOnly : {false, true}) {
    auto r = unlock::UnlockWithPassword(&lock, mu, "secret", verifyOnly);
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(r.verified);
    EXPECT_FALSE(r.screen_locked);
    EXPECT_EQ(r.message, "Windows 主机暂不支持远程解锁屏幕");
  }
}

}  // namespace
}  // namespace corvane::platform::win
