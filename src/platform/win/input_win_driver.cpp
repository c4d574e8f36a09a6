// The Win32 side of WinInput: SendInput, SetCursorPos and the target
// rectangles.
#include <fmt/format.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/display_lister.h"
#include "platform/win/arrange_win.h"
#include "platform/win/input_win.h"
#include "platform/win/win_api.h"

namespace corvane::platform::win {
namespace {

const SystemFn<decltype(::SendInput)> kSendInput{Dll::User32, "SendInput"};
const SystemFn<decltype(::SetCursorPos)> kSetCursorPos{Dll::User32, "SetCursorPos"};
const SystemFn<decltype(::GetWindowRect)> kGetWindowRect{Dll::User32, "GetWindowRect"};
const SystemFn<decltype(::GetSystemMetrics)> kGetSystemMetrics{Dll::User32, "GetSystemMetrics"};

constexpr std::uint32_t kAllDisplaysID = 0x80000063;

protocol::Rect virtualScreen() {
  if (!kGetSystemMetrics) return {};
  return protocol::Rect{
      double(kGetSystemMetrics(SM_XVIRTUALSCREEN)), double(kGetSystemMetrics(SM_YVIRTUALSCREEN)),
      double(kGetSystemMetrics(SM_CXVIRTUALSCREEN)), double(kGetSystemMetrics(SM_CYVIRTUALSCREEN))};
}

INPUT toInput(const WinRecord& r) {
  INPUT in{};
  if (const auto* m = std::get_if<WinMouse>(&r)) {
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = m->flags;
    in.mi.mouseData = static_cast<DWORD>(m->data);
  } else {
    const auto& k = std::get<WinKey>(r);
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = k.vk;
    in.ki.wScan = k.unicode;
    in.ki.dwFlags = KeyFlags(k);
  }
  return in;
}

class Win32InputDriver final : public InputDriver {
 public:
  Win32InputDriver(TargetResolver resolve, WinArranger* focus)
      : resolve_(std::move(resolve)), focus_(focus) {}

  Result<protocol::Rect> Target(std::uint32_t windowID) override { return resolve_(windowID); }
  void Focus(std::uint32_t windowID) override {
    if (focus_ != nullptr) (void)focus_->FocusWindow(windowID);
  }
  void SetCursor(Point p) override {
    if (kSetCursorPos) kSetCursorPos(p.x, p.y);
  }
  void Send(std::span<const WinRecord> records) override {
    if (!kSendInput || records.empty()) return;
    std::vector<INPUT> in;
    in.reserve(records.size());
    for (const auto& r : records) in.push_back(toInput(r));
    kSendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
  }
  void Pause(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }

 private:
  TargetResolver resolve_;
  WinArranger* focus_;
};

}  // namespace

TargetResolver SystemTargets(DisplayLister* displays) {
  return [displays](std::uint32_t id) -> Result<protocol::Rect> {
    if (IsWindowID(id)) {
      if (auto r = Need(kGetWindowRect); !r) return std::unexpected(r.error());
      RECT rc{};
      if (!kGetWindowRect(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id)), &rc)) {
        return Fail(fmt::format("窗口 {} 不在了：{}", id, SystemErrorText(::GetLastError())));
      }
      return protocol::Rect{double(rc.left), double(rc.top), double(rc.right - rc.left),
                            double(rc.bottom - rc.top)};
    }
    if (id == 0 || id == kAllDisplaysID || displays == nullptr) return virtualScreen();
    auto list = displays->ListDisplays();
    if (!list) return virtualScreen();
    std::erase_if(*list, [](const auto& d) { return d.display_id == kAllDisplaysID; });
    if (list->empty()) return virtualScreen();
    const std::uint32_t n = id & 0x7fffffffu;
    return n >= 1 && n <= list->size() ? (*list)[n - 1].bounds : list->front().bounds;
  };
}

std::unique_ptr<InputDriver> NewWin32InputDriver(TargetResolver resolve, WinArranger* focus) {
  return std::make_unique<Win32InputDriver>(std::move(resolve), focus);
}

std::unique_ptr<InputInjector> NewWinInput(DisplayLister* displays, WinArranger* focus) {
  return std::make_unique<WinInput>(NewWin32InputDriver(SystemTargets(displays), focus));
}

}  // namespace corvane::platform::win
