#include "platform/win/arrange_win.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "platform/win/win_api.h"

namespace corvane::platform::win {
namespace {

const SystemFn<decltype(::IsWindow)> kIsWindow{Dll::User32, "IsWindow"};
const SystemFn<decltype(::IsIconic)> kIsIconic{Dll::User32, "IsIconic"};
const SystemFn<decltype(::ShowWindow)> kShowWindow{Dll::User32, "ShowWindow"};
const SystemFn<decltype(::GetForegroundWindow)> kGetForegroundWindow{Dll::User32,
                                                                     "GetForegroundWindow"};
const SystemFn<decltype(::SetForegroundWindow)> kSetForegroundWindow{Dll::User32,
                                                                     "SetForegroundWindow"};
const SystemFn<decltype(::SendInput)> kSendInput{Dll::User32, "SendInput"};
const SystemFn<decltype(::SetWindowPos)> kSetWindowPos{Dll::User32, "SetWindowPos"};

// A window that exists; display ids and 0 are none.
Result<HWND> existing(std::uint32_t id) {
  if (auto r = Need(kIsWindow); !r) return std::unexpected(r.error());
  if (id == 0 || (id & 0x80000000u) != 0 || !kIsWindow(WindowHandle(id))) {
    return Fail(WindowGoneText(id));
  }
  return WindowHandle(id);
}

int wholePixels(double v) {
  return static_cast<int>(std::clamp(std::trunc(v), 1.0, double(std::numeric_limits<int>::max())));
}

}  // namespace

std::string WindowGoneText(std::uint32_t windowID) {
  return fmt::format("窗口 {} 不在了", windowID);
}

Result<> Win32Arranger::FocusWindow(std::uint32_t windowID) {
  auto w = existing(windowID);
  if (!w) return std::unexpected(w.error());
  if (auto r = Need(kIsIconic, kShowWindow, kGetForegroundWindow, kSetForegroundWindow); !r) {
    return r;
  }
  if (kIsIconic(*w)) kShowWindow(*w, SW_RESTORE);
  if (kGetForegroundWindow() == *w) return {};
  // Input of our own first: the foreground lock lets the process that sent
  // the last input take the foreground.
  if (kSendInput) {
    std::array<INPUT, 2> alt{};
    for (std::size_t i = 0; i < alt.size(); ++i) {
      alt[i].type = INPUT_KEYBOARD;
      alt[i].ki.wVk = VK_MENU;
      alt[i].ki.dwFlags = i == 0 ? 0 : KEYEVENTF_KEYUP;
    }
    kSendInput(static_cast<UINT>(alt.size()), alt.data(), sizeof(INPUT));
  }
  if (!kSetForegroundWindow(*w)) return Fail(std::string(kNotForegroundText));
  return {};
}

Result<> Win32Arranger::ResizeWindow(std::uint32_t windowID, double width, double height) {
  auto w = existing(windowID);
  if (!w) return std::unexpected(w.error());
  if (!(width >= 1) || !(height >= 1)) return Fail(std::string(kBadWindowSizeText));
  if (auto r = Need(kSetWindowPos); !r) return r;
  if (!kSetWindowPos(*w, nullptr, 0, 0, wholePixels(width), wholePixels(height),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)) {
    return Fail("改不了窗口大小：" + SystemErrorText(::GetLastError()));
  }
  return {};
}

}  // namespace corvane::platform::win
