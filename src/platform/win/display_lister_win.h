// The displays of a Windows host and the rectangle each window id stands
// for.
//
// Window ids: 1..0x7FFFFFFF is a window handle; 0x80000000 + n is display n
// (1-based, in display order: the primary first, then by left edge, then by
// top edge); 0x80000063 and 0 are the whole virtual screen. An id of a
// display past the last (or 0x80000000 itself) means the first display.
//
// Any thread; every call asks the system afresh. No Windows header here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/display_lister.h"
#include "protocol/records.h"
#include "util/error.h"

namespace corvane::platform::win {

inline constexpr std::uint32_t kDisplayIDBit = 0x80000000u;
inline constexpr std::uint32_t kAllDisplaysID = 0x80000063u;

// A rectangle in virtual-screen pixels, right and bottom exclusive.
struct WinRect {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;
  int width() const { return Right - Left; }
  int height() const { return Bottom - Top; }
  bool operator==(const WinRect&) const = default;
};

struct WinMonitor {
  WinRect rect;
  bool primary = false;
  std::string devName;  // "DISPLAY1" (without the leading "\\.\")
};

// Zero and the ids with the top bit set.
inline bool IsDisplayID(std::uint32_t id) { return id == 0 || (id & kDisplayIDBit) != 0; }

// Drops monitors with an empty rectangle and orders the rest, keeping the
// order of equals: the primary first, then by left edge, then by top edge.
void SortMonitors(std::vector<WinMonitor>& monitors);

// The display entries of `sorted` monitors on the `virtualScreen`: none, one
// for the whole desktop ("整个桌面"); one, "主显示器"; several, "主显示器"
// and "显示器 N" in order, then "所有显示器" for the virtual screen when it
// has a size.
std::vector<protocol::DisplayInfo> DisplaysOf(const std::vector<WinMonitor>& sorted,
                                              const WinRect& virtualScreen);

// The rectangle display id `id` captures among the `sorted` monitors.
WinRect DisplayRect(std::uint32_t id, const std::vector<WinMonitor>& sorted,
                    const WinRect& virtualScreen);

// The monitors of the system (EnumDisplayMonitors, GetMonitorInfoW), sorted.
Result<std::vector<WinMonitor>> ReadMonitors();
// The virtual screen (GetSystemMetrics 76..79); empty when unavailable.
WinRect VirtualScreen();

// The rectangle of a window (GetWindowRect, "窗口 N 不在了：..." when it is
// gone) or of a display id.
Result<WinRect> TargetRect(std::uint32_t id);

class WinDisplayLister final : public DisplayLister {
 public:
  Result<std::vector<protocol::DisplayInfo>> ListDisplays() override;
};

}  // namespace corvane::platform::win
