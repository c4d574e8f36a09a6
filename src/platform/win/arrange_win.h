// Bringing windows to the front and resizing them on a Windows desktop.
//
// Focusing works around the foreground lock: Windows lets a process that
// did not get the last input take the foreground only in a few cases, one
// of which is that it has just sent input itself, so an Alt press and
// release go first (Alt alone opens nothing once released with no other
// key).
//
// Sizes are those of the window's outer rectangle, as the listing shows it;
// a resize keeps the window's top-left corner, its place in the stacking
// order and the active window.
//
// Any thread: every call is one or a few system calls on the window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/provider_win.h"
#include "util/error.h"

namespace corvane::platform::win {

inline constexpr std::string_view kBadWindowSizeText = "窗口大小不对";
inline constexpr std::string_view kNotForegroundText = "Windows 没让这个窗口到前台";

// "窗口 %d 不在了": an operation on a window that does not exist.
std::string WindowGoneText(std::uint32_t windowID);

class Win32Arranger final : public WinArranger {
 public:
  // Restores a minimized window, then makes it the foreground window when
  // it is not.
  Result<> FocusWindow(std::uint32_t windowID) override;
  // Gives the window's outer rectangle this size (truncated to whole
  // pixels). Below 1 in either direction: kBadWindowSizeText.
  Result<> ResizeWindow(std::uint32_t windowID, double width, double height) override;
};

}  // namespace corvane::platform::win
