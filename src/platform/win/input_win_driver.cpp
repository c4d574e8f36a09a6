// The Win32 side of WinInput: SendInput and SetCursorPos.
#include <algorithm>
#include <thread>
#include <vector>

#include "platform/win/arrange_win.h"
#include "platform/win/display_lister_win.h"
#include "platform/win/input_win.h"
#include "platform/win/win_api.h"

namespace corvane::platform::win {
namespace {

const SystemFn<decltype(::SendInput)> kSendInput{Dll::User32, "SendInput"};
const SystemFn<decltype(::SetCursorPos)> kSetCursorPos{Dll::User32, "SetCursorPos"};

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

std::unique_ptr<InputDriver> NewWin32InputDriver(TargetResolver resolve, WinArranger* focus) {
  return std::make_unique<Win32InputDriver>(std::move(resolve), focus);
}

std::unique_ptr<InputInjector> NewWinInput(WinArranger* focus) {
  auto targets = [](std::uint32_t id) -> Result<protocol::Rect> {
    auto r = TargetRect(id);
    if (!r) return std::unexpected(r.error());
    return protocol::Rect{double(r->Left), double(r->Top), double(r->width()), double(r->height())};
  };
  return std::make_unique<WinInput>(NewWin32InputDriver(targets, focus));
}

}  // namespace corvane::platform::win
