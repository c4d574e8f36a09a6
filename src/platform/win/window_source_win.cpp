#include "platform/win/window_source_win.h"

#include <utility>

#include "platform/win/provider_win.h"
#include "platform/win/wic_codec.h"
#include "platform/win/win_api.h"

// dwmapi.h declares DwmGetWindowAttribute; it is bound by name like the rest.
#include <dwmapi.h>

namespace corvane::platform::win {
namespace {

const SystemFn<decltype(::EnumWindows)> enumWindows{Dll::User32, "EnumWindows"};
const SystemFn<decltype(::GetForegroundWindow)> getForegroundWindow{Dll::User32,
                                                                    "GetForegroundWindow"};
const SystemFn<decltype(::IsWindowVisible)> isWindowVisible{Dll::User32, "IsWindowVisible"};
const SystemFn<decltype(::GetWindowLongW)> getWindowLongW{Dll::User32, "GetWindowLongW"};
const SystemFn<decltype(::GetWindowTextLengthW)> getWindowTextLengthW{Dll::User32,
                                                                      "GetWindowTextLengthW"};
const SystemFn<decltype(::GetWindowTextW)> getWindowTextW{Dll::User32, "GetWindowTextW"};
const SystemFn<decltype(::GetWindow)> getWindow{Dll::User32, "GetWindow"};
const SystemFn<decltype(::GetWindowThreadProcessId)> getWindowThreadProcessId{
    Dll::User32, "GetWindowThreadProcessId"};
const SystemFn<decltype(::GetWindowRect)> getWindowRect{Dll::User32, "GetWindowRect"};
const SystemFn<decltype(::IsIconic)> isIconic{Dll::User32, "IsIconic"};
const SystemFn<decltype(::DwmGetWindowAttribute)> dwmGetWindowAttribute{Dll::Dwmapi,
                                                                        "DwmGetWindowAttribute"};
const SystemFn<decltype(::GetCurrentProcessId)> getCurrentProcessId{Dll::Kernel32,
                                                                    "GetCurrentProcessId"};
const SystemFn<decltype(::OpenProcess)> openProcess{Dll::Kernel32, "OpenProcess"};
const SystemFn<decltype(::QueryFullProcessImageNameW)> queryFullProcessImageNameW{
    Dll::Kernel32, "QueryFullProcessImageNameW"};
const SystemFn<decltype(::CloseHandle)> closeHandle{Dll::Kernel32, "CloseHandle"};

constexpr int kExStyleIndex = -20;       // GWL_EXSTYLE
constexpr LONG kToolWindow = 0x80;       // WS_EX_TOOLWINDOW
constexpr UINT kOwner = 4;               // GW_OWNER
constexpr DWORD kCloakedAttribute = 14;  // DWMWA_CLOAKED
constexpr DWORD kLimitedQuery = 0x1000;  // PROCESS_QUERY_LIMITED_INFORMATION
constexpr DWORD kImagePathUnits = 1024;

BOOL CALLBACK CollectWindow(HWND hwnd, LPARAM param) {
  reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
  return TRUE;
}

bool Cloaked(HWND hwnd) {
  // Without the function (or where it answers an error) nothing counts as
  // cloaked.
  if (!dwmGetWindowAttribute) return false;
  DWORD cloaked = 0;
  const HRESULT hr = dwmGetWindowAttribute(hwnd, kCloakedAttribute, &cloaked, sizeof(cloaked));
  return SUCCEEDED(hr) && cloaked != 0;
}

std::string Title(HWND hwnd) {
  if (!getWindowTextLengthW || !getWindowTextW) return {};
  const int n = getWindowTextLengthW(hwnd);
  if (n <= 0) return {};
  std::wstring buf(static_cast<std::size_t>(n) + 1, L'\0');
  const int got = getWindowTextW(hwnd, buf.data(), n + 1);
  return Utf8(buf.data(), got);
}

// The image path of process `pid`; empty on any failure.
std::string ImagePath(DWORD pid) {
  if (!openProcess || !queryFullProcessImageNameW || !closeHandle) return {};
  HANDLE process = openProcess(kLimitedQuery, FALSE, pid);
  if (process == nullptr) return {};
  std::wstring buf(kImagePathUnits, L'\0');
  DWORD size = kImagePathUnits;
  std::string path;
  if (queryFullProcessImageNameW(process, 0, buf.data(), &size) != FALSE) {
    path = Utf8(buf.data(), static_cast<int>(size));
  }
  closeHandle(process);
  return path;
}

}  // namespace

std::string AppNameFor(std::string_view appPath, std::string_view title) {
  if (appPath.empty()) return std::string(title);
  std::string_view file = appPath;
  if (const auto slash = file.find_last_of("\\/"); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  if (const auto dot = file.rfind('.'); dot != std::string_view::npos) file = file.substr(0, dot);
  return std::string(file);
}

WinWindowSource::WinWindowSource(WinArranger* arranger) : WinWindowSource(arranger, Config{}) {}

WinWindowSource::WinWindowSource(WinArranger* arranger, Config config)
    : arranger_(arranger), config_(std::move(config)) {}

WinWindowSource::~WinWindowSource() { Close(); }

Result<std::vector<protocol::WindowInfo>> WinWindowSource::ListWindows() {
  std::vector<protocol::WindowInfo> out;
  if (!Need(enumWindows, isWindowVisible, getWindowLongW, getWindow, getWindowThreadProcessId,
            getWindowRect)) {
    return out;
  }
  std::vector<HWND> all;
  enumWindows(&CollectWindow, reinterpret_cast<LPARAM>(&all));
  HWND foreground = getForegroundWindow ? getForegroundWindow() : nullptr;
  const DWORD self = getCurrentProcessId ? getCurrentProcessId() : 0;

  for (HWND hwnd : all) {
    if (isWindowVisible(hwnd) == FALSE || Cloaked(hwnd)) continue;
    if ((getWindowLongW(hwnd, kExStyleIndex) & kToolWindow) != 0) continue;
    std::string title = Title(hwnd);
    HWND owner = getWindow(hwnd, kOwner);
    if (title.empty() && owner == nullptr) continue;
    DWORD pid = 0;
    getWindowThreadProcessId(hwnd, &pid);
    if (pid == self) continue;
    RECT r{};
    if (getWindowRect(hwnd, &r) == FALSE) continue;
    if (r.right - r.left < 2 || r.bottom - r.top < 2) continue;
    std::string path = ImagePath(pid);
    std::string app = AppNameFor(path, title);
    if (app.empty()) continue;

    protocol::WindowInfo w;
    w.window_id = WindowId(hwnd);
    w.pid = pid;
    w.app_name = std::move(app);
    w.app_path = std::move(path);
    w.title = std::move(title);
    w.bounds = {static_cast<double>(r.left), static_cast<double>(r.top),
                static_cast<double>(r.right - r.left), static_cast<double>(r.bottom - r.top)};
    w.minimized = isIconic && isIconic(hwnd) != FALSE;
    w.focused = hwnd == foreground;
    w.is_popup = owner != nullptr;
    out.push_back(std::move(w));
  }
  return out;
}

Result<std::shared_ptr<StreamController>> WinWindowSource::StartWindowStream(
    std::stop_token stop, const StreamOptions& opts, FrameCallback onFrame) {
  if (Result<> open = streams_.Check(); !open) return std::unexpected(open.error());
  if (Result<WinRect> rect = TargetRect(opts.WindowID); !rect) {
    return std::unexpected(rect.error());
  }
  auto ctrl = std::make_shared<StreamCtrl>(opts);
  const CaptureLoopConfig loop = config_.LoopFor(kCaptureSystem, opts.WindowID);

  Result<> started = streams_.Start(
      std::move(stop),
      [ctrl, loop, grab = config_.grab, onFrame = std::move(onFrame)](std::stop_token ended) {
        const std::uint32_t id = ctrl->Options().WindowID;
        WinShotSource source(id, grab);
        WicJpegEncoder encoder;  // COM and WIC of this thread
        RunCaptureLoop(ended, id, source, *ctrl, encoder, onFrame, loop);
      });
  if (!started) return std::unexpected(started.error());
  return std::shared_ptr<StreamController>(std::move(ctrl));
}

Result<Thumbnail> WinWindowSource::WindowThumbnail(std::uint32_t windowID, int maxWidth) {
  WinShotSource source(windowID, config_.grab);
  Result<Shot> shot = source.Take(false);
  if (!shot) return std::unexpected(shot.error());
  WicJpegEncoder encoder;
  Result<EncodedJpeg> jpeg = encoder.Encode(shot->pixels, maxWidth > 0 ? maxWidth : 480, 70);
  if (!jpeg) return std::unexpected(jpeg.error());
  return Thumbnail{std::move(jpeg->data), jpeg->width, jpeg->height};
}

Result<> WinWindowSource::FocusWindow(std::uint32_t windowID) {
  if (arranger_ == nullptr) return Fail(kWinNotAvailableText);
  return arranger_->FocusWindow(windowID);
}

Result<> WinWindowSource::ResizeWindow(std::uint32_t windowID, double width, double height) {
  if (arranger_ == nullptr) return Fail(kWinNotAvailableText);
  return arranger_->ResizeWindow(windowID, width, height);
}

void WinWindowSource::Close() { streams_.Close(); }

int WinWindowSource::running() const { return streams_.running(); }

}  // namespace corvane::platform::win
