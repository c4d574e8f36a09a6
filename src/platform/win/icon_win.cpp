#include "platform/win/icon_win.h"

#include <algorithm>
#include <vector>

#include "platform/win/screen_dib_win.h"
#include "platform/win/wic_codec.h"
#include "platform/win/win_api.h"
// After win_api.h, which sets the Windows header options.
#include <shellapi.h>

namespace corvane::platform::win {
namespace {

const SystemFn<decltype(::SHGetFileInfoW)> shGetFileInfoW{Dll::Shell32, "SHGetFileInfoW"};
const SystemFn<decltype(::DestroyIcon)> destroyIcon{Dll::User32, "DestroyIcon"};
const SystemFn<decltype(::DrawIconEx)> drawIconEx{Dll::User32, "DrawIconEx"};

constexpr UINT kIconFlag = 0x100;  // SHGFI_ICON
static_assert(sizeof(SHFILEINFOW) == 696);

// Draws `icon` at `size` and copies its BGRA pixels into `out`.
Result<> DrawIcon(HICON icon, int size, std::vector<std::uint8_t>& out) {
  std::expected<ScreenDib, ScreenDib::Failure> dib = ScreenDib::Create(size, size);
  if (!dib) {
    switch (dib.error()) {
      case ScreenDib::Failure::ScreenDC:
        return Fail("GetDC failed");
      case ScreenDib::Failure::MemoryDC:
        return Fail("CreateCompatibleDC failed");
      case ScreenDib::Failure::Section:
        break;
    }
    return Fail("CreateDIBSection failed");
  }
  if (drawIconEx(dib->dc(), 0, 0, icon, size, size, 0, nullptr, DI_NORMAL) == FALSE) {
    return Fail("DrawIconEx failed");
  }
  dib->CopyTo(out);
  return {};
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
  if (Result<> need = Need(shGetFileInfoW, destroyIcon, drawIconEx); !need) {
    return std::unexpected(need.error());
  }
  if (Result<> need = ScreenDib::Available(); !need) return std::unexpected(need.error());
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
