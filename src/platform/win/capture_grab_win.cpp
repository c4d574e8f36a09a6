#include "platform/win/capture_grab_win.h"

#include "platform/capture_hash.h"
#include "platform/win/screen_dib_win.h"
#include "platform/win/win_api.h"

namespace corvane::platform::win {
namespace {

const SystemFn<decltype(::PrintWindow)> printWindow{Dll::User32, "PrintWindow"};
const SystemFn<decltype(::GetCursorInfo)> getCursorInfo{Dll::User32, "GetCursorInfo"};
const SystemFn<decltype(::GetIconInfo)> getIconInfo{Dll::User32, "GetIconInfo"};
const SystemFn<decltype(::DrawIconEx)> drawIconEx{Dll::User32, "DrawIconEx"};
const SystemFn<decltype(::DeleteObject)> deleteObject{Dll::Gdi32, "DeleteObject"};
const SystemFn<decltype(::BitBlt)> bitBlt{Dll::Gdi32, "BitBlt"};

constexpr UINT kRenderFullContent = 2;                   // PW_RENDERFULLCONTENT
constexpr DWORD kCopyWithLayers = SRCCOPY | CAPTUREBLT;  // 0x40CC0020

// The pointer at its place in a picture of `rect`; nothing when the system
// does not say where it is or that it shows.
void DrawCursor(HDC dc, const WinRect& rect) {
  if (!getCursorInfo || !drawIconEx) return;
  CURSORINFO ci{};
  ci.cbSize = sizeof(ci);  // 24
  if (getCursorInfo(&ci) == FALSE) return;
  if ((ci.flags & CURSOR_SHOWING) == 0 || ci.hCursor == nullptr) return;
  int x = ci.ptScreenPos.x - rect.Left;
  int y = ci.ptScreenPos.y - rect.Top;
  ICONINFO ii{};
  if (getIconInfo && getIconInfo(ci.hCursor, &ii) != FALSE) {
    x -= static_cast<int>(ii.xHotspot);
    y -= static_cast<int>(ii.yHotspot);
    if (deleteObject) {
      if (ii.hbmMask != nullptr) deleteObject(ii.hbmMask);
      if (ii.hbmColor != nullptr) deleteObject(ii.hbmColor);
    }
  }
  drawIconEx(dc, x, y, ci.hCursor, 0, 0, 0, nullptr, DI_NORMAL);
}

}  // namespace

Result<GrabPath> GrabPixels(std::uint32_t id, const WinRect& rect, bool showCursor,
                            std::vector<std::uint8_t>& out, const GrabOptions& opts) {
  const int w = rect.width();
  const int h = rect.height();
  if (w <= 0 || h <= 0) return Fail("窗口没有大小");
  if (Result<> need = ScreenDib::Available(); !need) return std::unexpected(need.error());
  if (Result<> need = Need(bitBlt); !need) return std::unexpected(need.error());

  std::expected<ScreenDib, ScreenDib::Failure> dib = ScreenDib::Create(w, h);
  if (!dib) {
    switch (dib.error()) {
      case ScreenDib::Failure::ScreenDC:
        return Fail("拿不到屏幕");
      case ScreenDib::Failure::MemoryDC:
        return Fail("CreateCompatibleDC 失败");
      case ScreenDib::Failure::Section:
        break;
    }
    return Fail("CreateDIBSection 失败");
  }
  HDC screen = dib->screen();
  HDC mem = dib->dc();

  GrabPath path = GrabPath::None;
  const bool display = IsDisplayID(id);
  if (!display && opts.printWindow && printWindow &&
      printWindow(WindowHandle(id), mem, kRenderFullContent) != FALSE) {
    path = GrabPath::PrintWindow;
  }
  if (path == GrabPath::None &&
      bitBlt(mem, 0, 0, w, h, screen, rect.Left, rect.Top, kCopyWithLayers) != FALSE) {
    path = GrabPath::BitBlt;
  }
  if (path != GrabPath::None) {
    if (display && showCursor) DrawCursor(mem, rect);
    dib->CopyTo(out);
  }
  if (path == GrabPath::None) return Fail("截图失败");
  return path;
}

Result<Shot> WinShotSource::Take(bool showCursor) {
  Result<WinRect> rect = TargetRect(id_);
  if (!rect) return std::unexpected(rect.error());
  Result<GrabPath> path = GrabPixels(id_, *rect, showCursor, pixels_, opts_);
  if (!path) return std::unexpected(path.error());
  lastPath_ = *path;
  lastRect_ = *rect;
  const PixelView view{pixels_.data(), rect->width(), rect->height(), rect->width() * 4};
  return Shot{view, PixelHash(view)};
}

}  // namespace corvane::platform::win
