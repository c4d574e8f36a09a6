#include "platform/win/icon_win.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/win/wic_codec.h"
#include "platform/win/win_api.h"
// After win_api.h, which sets the Windows header options.
#include <shellapi.h>

namespace corvane::platform::win {
namespace {

const SystemFn<decltype(::SHGetFileInfoW)> shGetFileInfoW{Dll::Shell32, "SHGetFileInfoW"};
const SystemFn<decltype(::DestroyIcon)> destroyIcon{Dll::User32, "DestroyIcon"};
const SystemFn<decltype(::GetDC)> getDC{Dll::User32, "GetDC"};
const SystemFn<decltype(::ReleaseDC)> releaseDC{Dll::User32, "ReleaseDC"};
const SystemFn<decltype(::DrawIconEx)> drawIconEx{Dll::User32, "DrawIconEx"};
const SystemFn<decltype(::CreateCompatibleDC)> createCompatibleDC{Dll::Gdi32, "CreateCompatibleDC"};
const SystemFn<decltype(::CreateDIBSection)> createDIBSection{Dll::Gdi32, "CreateDIBSection"};
const SystemFn<decltype(::SelectObject)> selectObject{Dll::Gdi32, "SelectObject"};
const SystemFn<decltype(::DeleteObject)> deleteObject{Dll::Gdi32, "DeleteObject"};
const SystemFn<decltype(::DeleteDC)> deleteDC{Dll::Gdi32, "DeleteDC"};
const SystemFn<decltype(::GdiFlush)> gdiFlush{Dll::Gdi32, "GdiFlush"};

constexpr UINT kIconFlag = 0x100;  // SHGFI_ICON
static_assert(sizeof(SHFILEINFOW) == 696);

// Draws `icon` at `size` and copies its BGRA pixels into `out`.
Result<> DrawIcon(HICON icon, int size, std::vector<std::uint8_t>& out) {
  HDC screen = getDC(nullptr);
  if (screen == nullptr) return Fail("GetDC failed");
  HDC mem = createCompatibleDC(screen);
  if (mem == nullptr) {
    releaseDC(nullptr, screen);
    return Fail("CreateCompatibleDC failed");
  }
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = size;
  bi.bmiHeader.biHeight = -size;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = createDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  Result<> result;
  if (bitmap == nullptr || bits == nullptr) {
    result = Fail("CreateDIBSection failed");
  } else {
    HGDIOBJ old = selectObject(mem, bitmap);
    if (drawIconEx(mem, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL) == FALSE) {
      result = Fail("DrawIconEx failed");
    } else {
      if (gdiFlush) gdiFlush();
      const std::size_t n = static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4;
      out.assign(static_cast<const std::uint8_t*>(bits),
                 static_cast<const std::uint8_t*>(bits) + n);
    }
    selectObject(mem, old);
  }
  if (bitmap != nullptr) deleteObject(bitmap);
  deleteDC(mem);
  releaseDC(nullptr, screen);
  return result;
}

}  // namespace

Result<> UnpremultiplyIcon(std::span<std::uint8_t> bgra, int size) {
  if (size < 1 ||
      bgra.size() / 4 / static_cast<std::size_t>(size) < static_cast<std::size_t>(size)) {
    return Fail("invalid icon buffer");
  }
  const std::size_t n = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
  bool anyAlpha = false;
  for (std::size_t i = 0; i < n && !anyAlpha; ++i) anyAlpha = bgra[i * 4 + 3] != 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* p = bgra.data() + i * 4;
    if (!anyAlpha) {
      p[3] = (p[0] == 0 && p[1] == 0 && p[2] == 0) ? 0 : 255;
      continue;
    }
    const unsigned a = p[3];
    if (a == 0 || a == 255) continue;
    for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::min(255u, p[c] * 255u / a));
  }
  return {};
}

Result<protocol::Bytes> BgraIconToPng(std::span<const std::uint8_t> bgra, int size) {
  if (size < 1 ||
      bgra.size() / 4 / static_cast<std::size_t>(size) < static_cast<std::size_t>(size)) {
    return Fail("invalid icon buffer");
  }
  std::vector<std::uint8_t> pixels(bgra.begin(),
                                   bgra.begin() + static_cast<std::ptrdiff_t>(size) * size * 4);
  if (Result<> r = UnpremultiplyIcon(pixels, size); !r) return std::unexpected(r.error());
  return EncodePng(pixels, size, size);
}

Result<protocol::Bytes> WinAppIcons::AppIcon(const std::string& appPath, int size) {
  if (appPath.empty()) return Fail("empty appPath");
  if (auto need = Need(shGetFileInfoW, destroyIcon, getDC, releaseDC, drawIconEx,
                       createCompatibleDC, createDIBSection, selectObject, deleteObject, deleteDC);
      !need) {
    return std::unexpected(need.error());
  }
  if (size <= 0) size = 64;
  const std::wstring path = Wide(appPath);
  SHFILEINFOW info{};
  if (shGetFileInfoW(path.c_str(), 0, &info, sizeof(info), kIconFlag) == 0 ||
      info.hIcon == nullptr) {
    return Fail("SHGetFileInfoW returned no icon");
  }
  std::vector<std::uint8_t> pixels;
  Result<> drawn = DrawIcon(info.hIcon, size, pixels);
  destroyIcon(info.hIcon);
  if (!drawn) return std::unexpected(drawn.error());
  return BgraIconToPng(pixels, size);
}

}  // namespace corvane::platform::win
