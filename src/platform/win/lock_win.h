// Whether a Windows host's screen is locked, and who is logged in.
//
// The screen counts as locked while the input desktop is the secure one
// ("Winlogon": the lock screen, the sign-in and the Ctrl+Alt+Del screens),
// and when the input desktop cannot be opened at all (this process may not
// switch to it: also the lock screen). A Windows host cannot unlock its
// screen from a service; UnlockScreen always fails with kWinCannotUnlockText.
//
// Any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/lock_state.h"

namespace corvane::platform::win {

inline constexpr std::string_view kWinCannotUnlockText = "Windows 主机暂不支持远程解锁屏幕";

// What reading the input desktop gave.
struct InputDesktop {
  bool opened = false;               // OpenInputDesktop succeeded
  std::optional<std::wstring> name;  // its name; none when the query failed
};
using InputDesktopReader = std::function<InputDesktop()>;
// The system's OpenInputDesktop, GetUserObjectInformationW and CloseDesktop.
InputDesktopReader SystemInputDesktop();

// Locked when the desktop could not be opened or is named "Winlogon" (in
// any case); a failed name query is not locked.
bool LockedBy(const InputDesktop& desktop);

class WinLockState final : public LockState {
 public:
  explicit WinLockState(InputDesktopReader reader = SystemInputDesktop());
  // LoginUser is %USERNAME%; CanUnlock is false.
  ScreenLockStatus LockStatus() override;
  Result<bool> UnlockScreen(const std::string& password, bool flag) override;

 private:
  InputDesktopReader reader_;
};

}  // namespace corvane::platform::win
