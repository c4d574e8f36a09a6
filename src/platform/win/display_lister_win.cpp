#include "platform/win/display_lister_win.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "platform/win/win_api.h"

namespace corvane::platform::win {
namespace {

const SystemFn<decltype(::EnumDisplayMonitors)> enumDisplayMonitors{Dll::User32,
                                                                    "EnumDisplayMonitors"};
const SystemFn<decltype(::GetMonitorInfoW)> getMonitorInfoW{Dll::User32, "GetMonitorInfoW"};
const SystemFn<decltype(::GetSystemMetrics)> getSystemMetrics{Dll::User32, "GetSystemMetrics"};
const SystemFn<decltype(::GetWindowRect)> getWindowRect{Dll::User32, "GetWindowRect"};

protocol::Rect BoundsOf(const WinRect& r) {
  return protocol::Rect{static_cast<double>(r.Left), static_cast<double>(r.Top),
                        static_cast<double>(r.width()), static_cast<double>(r.height())};
}

BOOL CALLBACK CollectMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM param) {
  auto* out = reinterpret_cast<std::vector<WinMonitor>*>(param);
  MONITORINFOEXW info{};
  info.cbSize = sizeof(info);  // the extended record, 104 bytes
  if (getMonitorInfoW(monitor, &info) == FALSE) return TRUE;
  WinMonitor m;
  m.rect = {info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right, info.rcMonitor.bottom};
  m.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
  std::wstring_view name(info.szDevice);
  name = name.substr(0, name.find(L'\0'));
  if (name.starts_with(L"\\\\.\\")) name.remove_prefix(4);
  m.devName = Utf8(name.data(), static_cast<int>(name.size()));
  out->push_back(std::move(m));
  return TRUE;
}

}  // namespace

void SortMonitors(std::vector<WinMonitor>& monitors) {
  std::erase_if(monitors, [](const WinMonitor& m) {
    return m.rect.Right <= m.rect.Left || m.rect.Bottom <= m.rect.Top;
  });
  std::stable_sort(monitors.begin(), monitors.end(), [](const WinMonitor& a, const WinMonitor& b) {
    if (a.primary != b.primary) return a.primary;
    if (a.rect.Left != b.rect.Left) return a.rect.Left < b.rect.Left;
    return a.rect.Top < b.rect.Top;
  });
}

std::vector<protocol::DisplayInfo> DisplaysOf(const std::vector<WinMonitor>& sorted,
                                              const WinRect& virtualScreen) {
  std::vector<protocol::DisplayInfo> out;
  if (sorted.empty()) {
    out.push_back({kDisplayIDBit + 1, "整个桌面", true, BoundsOf(virtualScreen)});
    return out;
  }
  if (sorted.size() == 1) {
    out.push_back({kDisplayIDBit + 1, "主显示器", true, BoundsOf(sorted[0].rect)});
    return out;
  }
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const auto n = static_cast<std::uint32_t>(i + 1);
    const WinMonitor& m = sorted[i];
    out.push_back({kDisplayIDBit + n,
                   m.primary ? std::string("主显示器") : fmt::format("显示器 {}", n), m.primary,
                   BoundsOf(m.rect)});
  }
  if (virtualScreen.width() > 0 && virtualScreen.height() > 0) {
    out.push_back({kAllDisplaysID, "所有显示器", false, BoundsOf(virtualScreen)});
  }
  return out;
}

WinRect DisplayRect(std::uint32_t id, const std::vector<WinMonitor>& sorted,
                    const WinRect& virtualScreen) {
  if (id == 0 || id == kAllDisplaysID || sorted.empty()) return virtualScreen;
  const std::uint32_t n = id & ~kDisplayIDBit;
  if (n == 0 || n > sorted.size()) return sorted[0].rect;
  return sorted[n - 1].rect;
}

Result<std::vector<WinMonitor>> ReadMonitors() {
  if (auto need = Need(enumDisplayMonitors, getMonitorInfoW); !need) {
    return std::unexpected(need.error());
  }
  std::vector<WinMonitor> monitors;
  enumDisplayMonitors(nullptr, nullptr, &CollectMonitor, reinterpret_cast<LPARAM>(&monitors));
  SortMonitors(monitors);
  return monitors;
}

WinRect VirtualScreen() {
  if (!getSystemMetrics) return {};
  const int left = getSystemMetrics(SM_XVIRTUALSCREEN);
  const int top = getSystemMetrics(SM_YVIRTUALSCREEN);
  const int width = getSystemMetrics(SM_CXVIRTUALSCREEN);
  const int height = getSystemMetrics(SM_CYVIRTUALSCREEN);
  return {left, top, left + width, top + height};
}

Result<WinRect> TargetRect(std::uint32_t id) {
  if (IsDisplayID(id)) {
    // Without the monitor functions, the virtual screen stands for every
    // display, as it does on a host without monitors.
    Result<std::vector<WinMonitor>> monitors = ReadMonitors();
    return DisplayRect(id, monitors ? *monitors : std::vector<WinMonitor>{}, VirtualScreen());
  }
  if (auto need = Need(getWindowRect); !need) return std::unexpected(need.error());
  RECT r{};
  if (getWindowRect(WindowHandle(id), &r) == FALSE) {
    return Fail(fmt::format("窗口 {} 不在了：{}", id, SystemErrorText(::GetLastError())));
  }
  return WinRect{r.left, r.top, r.right, r.bottom};
}

Result<std::vector<protocol::DisplayInfo>> WinDisplayLister::ListDisplays() {
  Result<std::vector<WinMonitor>> monitors = ReadMonitors();
  if (!monitors) return std::unexpected(monitors.error());
  return DisplaysOf(*monitors, VirtualScreen());
}

}  // namespace corvane::platform::win
