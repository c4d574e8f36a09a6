#include "platform/win/lock_win.h"

#include <array>
#include <cwctype>
#include <utility>

#include "platform/win/win_api.h"

namespace corvane::platform::win {
namespace {

const SystemFn<decltype(::OpenInputDesktop)> kOpenInputDesktop{Dll::User32, "OpenInputDesktop"};
const SystemFn<decltype(::GetUserObjectInformationW)> kGetUserObjectInformationW{
    Dll::User32, "GetUserObjectInformationW"};
const SystemFn<decltype(::CloseDesktop)> kCloseDesktop{Dll::User32, "CloseDesktop"};

constexpr std::wstring_view kSecureDesktop = L"Winlogon";
// The name buffer: 128 UTF-16 units.
constexpr std::size_t kNameUnits = 128;

bool equalNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  }
  return true;
}

}  // namespace

InputDesktopReader SystemInputDesktop() {
  return []() -> InputDesktop {
    InputDesktop d;
    if (!kOpenInputDesktop) return d;
    HDESK desk = kOpenInputDesktop(0, FALSE, DESKTOP_SWITCHDESKTOP);
    if (desk == nullptr) return d;
    d.opened = true;
    std::array<wchar_t, kNameUnits> buf{};
    DWORD needed = 0;
    if (kGetUserObjectInformationW &&
        kGetUserObjectInformationW(desk, UOI_NAME, buf.data(),
                                   static_cast<DWORD>(buf.size() * sizeof(wchar_t)), &needed)) {
      buf.back() = L'\0';
      d.name = std::wstring(buf.data());
    }
    if (kCloseDesktop) kCloseDesktop(desk);
    return d;
  };
}

bool LockedBy(const InputDesktop& desktop) {
  if (!desktop.opened) return true;
  return desktop.name && equalNoCase(*desktop.name, kSecureDesktop);
}

WinLockState::WinLockState(InputDesktopReader reader) : reader_(std::move(reader)) {}

ScreenLockStatus WinLockState::LockStatus() {
  ScreenLockStatus s;
  std::array<wchar_t, 256> user{};
  const DWORD n =
      ::GetEnvironmentVariableW(L"USERNAME", user.data(), static_cast<DWORD>(user.size()));
  if (n > 0 && n < user.size()) s.LoginUser = Utf8(user.data(), static_cast<int>(n));
  s.ScreenLocked = LockedBy(reader_());
  s.CanUnlock = false;
  return s;
}

Result<bool> WinLockState::UnlockScreen(const std::string&, bool) {
  return Fail(std::string(kWinCannotUnlockText));
}

}  // namespace corvane::platform::win
