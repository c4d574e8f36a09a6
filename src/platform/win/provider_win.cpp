#include "platform/win/provider_win.h"

#include <atomic>
#include <utility>

#include "platform/win/arrange_win.h"
#include "platform/win/clipboard_win.h"
#include "platform/win/display_lister_win.h"
#include "platform/win/icon_win.h"
#include "platform/win/input_win.h"
#include "platform/win/lock_win.h"
#include "platform/win/power_win.h"
#include "platform/win/win_api.h"
#include "platform/win/window_source_win.h"
#include "util/log.h"

namespace corvane::platform::win {
namespace {

// DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, as the value the function takes.
const auto kPerMonitorAwareV2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));

const SystemFn<BOOL WINAPI(HANDLE)> setDpiAwarenessContext{Dll::User32,
                                                           "SetProcessDpiAwarenessContext"};

// Every part of this build. Parts that need another part take it from
// `parts` (the window source hands focus and resize to the arranger), so the
// order of the lines matters only there.
void AddParts(WinParts& parts) {
  // Input, arrangement, power, lock state and clipboard.
  parts.arranger = std::make_unique<Win32Arranger>();
  parts.power = std::make_unique<WinPower>(NewSystemCommandRunner(),
                                           std::make_unique<StayAwake>(SystemExecutionState()));
  parts.lockState = std::make_unique<WinLockState>();
  AddWinClipboards(parts.clipboard, parts.fileClipboard);

  // Windows, capture, displays and icons (after the arranger).
  parts.displays = std::make_unique<WinDisplayLister>();
  parts.appIcons = std::make_unique<WinAppIcons>();
  auto windows = std::make_unique<WinWindowSource>(parts.arranger.get());
  parts.onClose.push_back([w = windows.get()]() -> Result<> {
    w->Close();
    return {};
  });
  parts.windows = std::move(windows);

  // Input, focusing through the arranger.
  parts.input = NewWinInput(parts.arranger.get());
}

class WinProvider final : public Provider {
 public:
  explicit WinProvider(WinParts parts) : parts_(std::move(parts)) {}
  ~WinProvider() override { (void)Close(); }

  // A Windows host always has its desktop, and needs no permission for
  // capture or input.
  PermissionStatus Permissions() override {
    return PermissionStatus{.HasGUI = true, .ScreenRecording = true, .Accessibility = true};
  }
  void RequestPermissions() override {}

  Result<> Close() override {
    if (closed_.exchange(true)) return {};
    Result<> result;
    for (auto it = parts_.onClose.rbegin(); it != parts_.onClose.rend(); ++it) {
      Result<> r = (*it)();
      if (!r && result) result = std::move(r);
    }
    if (parts_.power) {
      Result<> r = parts_.power->SetPreventSleep(false);
      if (!r && result) result = std::move(r);
    }
    return result;
  }

  WindowSource* windows() override { return parts_.windows.get(); }
  InputInjector* input() override { return parts_.input.get(); }
  Clipboard* clipboard() override { return parts_.clipboard.get(); }
  DisplayLister* displays() override { return parts_.displays.get(); }
  PowerController* power() override { return parts_.power.get(); }
  LockState* lockState() override { return parts_.lockState.get(); }
  AppIconProvider* appIcons() override { return parts_.appIcons.get(); }
  FileClipboard* fileClipboard() override { return parts_.fileClipboard.get(); }

 private:
  WinParts parts_;
  std::atomic<bool> closed_{false};  // Close runs once (at shutdown, then from the destructor)
};

}  // namespace

bool MakeDpiAware() {
  if (!setDpiAwarenessContext) return false;
  if (setDpiAwarenessContext(kPerMonitorAwareV2) != FALSE) return true;
  // Access denied: the awareness was already set (by the manifest or an
  // earlier call), which is what this asks for or as close as the system
  // allows. Anything else is worth one line: rectangles may then be scaled.
  const DWORD code = ::GetLastError();
  if (code != ERROR_ACCESS_DENIED) {
    util::Logf("[corvaned] Windows: per-monitor DPI awareness not set: {}", SystemErrorText(code));
  }
  return false;
}

std::shared_ptr<Provider> NewWinProvider() {
  MakeDpiAware();
  WinParts parts;
  AddParts(parts);
  return NewWinProvider(std::move(parts));
}

std::shared_ptr<Provider> NewWinProvider(WinParts parts) {
  return std::make_shared<WinProvider>(std::move(parts));
}

}  // namespace corvane::platform::win
