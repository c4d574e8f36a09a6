#include "platform/win/capture_grab_win.h"

#include <cstring>

#include "platform/capture_hash.h"
#include "platform/win/win_api.h"

namespace corvane::platform::win {
namespace {

const SystemFn<decltype(::GetDC)> getDC{Dll::User32, "GetDC"};
const SystemFn<decltype(::ReleaseDC)> releaseDC{Dll::User32, "ReleaseDC"};
const SystemFn<decltype(::PrintWindow)> printWindow{Dll::User32, "PrintWindow"};
const SystemFn<decltype(::GetCursorInfo)> getCursorInfo{Dll::User32, "GetCursorInfo"};
const SystemFn<decltype(::GetIconInfo)> getIconInfo{Dll::User32, "GetIconInfo"};
const SystemFn<decltype(::DrawIconEx)> drawIconEx{Dll::User32, "DrawIconEx"};
const SystemFn<decltype(::CreateCompatibleDC)> createCompatibleDC{Dll::Gdi32, "CreateCompatibleDC"};
const SystemFn<decltype(::CreateDIBSection)> createDIBSection{Dll::Gdi32, "CreateDIBSection"};
const SystemFn<decltype(::SelectObject)> selectObject{Dll::Gdi32, "SelectObject"};
const SystemFn<decltype(::DeleteObject)> deleteObject{Dll::Gdi32, "DeleteObject"};
const SystemFn<decltype(::DeleteDC)> deleteDC{Dll::Gdi32, "DeleteDC"};
const SystemFn<decltype(::BitBlt)> bitBlt{Dll::Gdi32, "BitBlt"};
const SystemFn<decltype(::GdiFlush)> gdiFlush{Dll::Gdi32, "GdiFlush"};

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
  if (auto need = Need(getDC, releaseDC, createCompatibleDC, createDIBSection, selectObject,
                       deleteObject, deleteDC, bitBlt);
      !need) {
    return std::unexpected(need.error());
  }

  HDC screen = getDC(nullptr);
  if (screen == nullptr) return Fail("拿不到屏幕");
  HDC mem = createCompatibleDC(screen);
  if (mem == nullptr) {
    releaseDC(nullptr, screen);
    return Fail("CreateCompatibleDC 失败");
  }
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);  // 40
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = createDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr || bits == nullptr) {
    if (bitmap != nullptr) deleteObject(bitmap);
    deleteDC(mem);
    releaseDC(nullptr, screen);
    return Fail("CreateDIBSection 失败");
  }
  HGDIOBJ old = selectObject(mem, bitmap);

  GrabPath path = GrabPath::None;
  const bool display = IsDisplayID(id);
  if (!display && opts.printWindow && printWindow &&
      printWindow(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id)), mem,
                  kRenderFullContent) != FALSE) {
    path = GrabPath::PrintWindow;
  }
  if (path == GrabPath::None &&
      bitBlt(mem, 0, 0, w, h, screen, rect.Left, rect.Top, kCopyWithLayers) != FALSE) {
    path = GrabPath::BitBlt;
  }
  if (path != GrabPath::None) {
    if (display && showCursor) DrawCursor(mem, rect);
    if (gdiFlush) gdiFlush();
    const std::size_t size = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    out.resize(size);
    std::memcpy(out.data(), bits, size);
  }

  selectObject(mem, old);
  deleteObject(bitmap);
  deleteDC(mem);
  releaseDC(nullptr, screen);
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
