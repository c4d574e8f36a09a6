// The provider of a Windows host: its windows with capture, thumbnails and
// icons, its displays, and the input, arrangement, clipboard, power and lock
// parts beside them.
//
// The provider is a set of parts (WinParts), each made once when the
// provider is made and kept for its whole life; a part left null is one
// this host does not offer, and the host treats it as not supported. The
// system functions behind every part are bound by name on first use, so a
// function this Windows lacks disables only what needs it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/app_icons.h"
#include "platform/clipboard.h"
#include "platform/display_lister.h"
#include "platform/file_clipboard.h"
#include "platform/input_injector.h"
#include "platform/lock_state.h"
#include "platform/power_controller.h"
#include "platform/provider.h"
#include "platform/window_source.h"
#include "util/error.h"

namespace corvane::platform::win {

// Focus and size of windows: WindowSource::FocusWindow and ResizeWindow go
// here. Any thread.
class WinArranger {
 public:
  virtual ~WinArranger() = default;
  virtual Result<> FocusWindow(std::uint32_t windowID) = 0;
  virtual Result<> ResizeWindow(std::uint32_t windowID, double width, double height) = 0;
};

struct WinParts {
  std::unique_ptr<WindowSource> windows;
  std::unique_ptr<DisplayLister> displays;
  std::unique_ptr<AppIconProvider> appIcons;
  std::unique_ptr<WinArranger> arranger;  // behind windows(); made before it
  std::unique_ptr<InputInjector> input;
  std::unique_ptr<Clipboard> clipboard;
  std::unique_ptr<FileClipboard> fileClipboard;
  std::unique_ptr<PowerController> power;  // Close() also releases its sleep assertion
  std::unique_ptr<LockState> lockState;
  // Run by Provider::Close, the last added first; the first failure is
  // Close's answer, the rest still run.
  std::vector<std::function<Result<>()>> onClose;
};

// What an operation of a part this host does not have answers.
inline constexpr const char* kWinNotAvailableText = "not available on this Windows host";

// Makes the process per-monitor DPI aware (version 2) where the system can,
// so that window rectangles are physical pixels; answers whether it is.
bool MakeDpiAware();

// The Windows provider with every part of this build.
std::shared_ptr<Provider> NewWinProvider();
// A provider of the parts given (for tests that leave some out).
std::shared_ptr<Provider> NewWinProvider(WinParts parts);

}  // namespace corvane::platform::win
