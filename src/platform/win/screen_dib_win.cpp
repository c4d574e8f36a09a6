#include "platform/win/screen_dib_win.h"

#include <cstring>
#include <utility>

namespace corvane::platform::win {
namespace {

const SystemFn<decltype(::GetDC)> getDC{Dll::User32, "GetDC"};
const SystemFn<decltype(::ReleaseDC)> releaseDC{Dll::User32, "ReleaseDC"};
const SystemFn<decltype(::CreateCompatibleDC)> createCompatibleDC{Dll::Gdi32, "CreateCompatibleDC"};
const SystemFn<decltype(::CreateDIBSection)> createDIBSection{Dll::Gdi32, "CreateDIBSection"};
const SystemFn<decltype(::SelectObject)> selectObject{Dll::Gdi32, "SelectObject"};
const SystemFn<decltype(::DeleteObject)> deleteObject{Dll::Gdi32, "DeleteObject"};
const SystemFn<decltype(::DeleteDC)> deleteDC{Dll::Gdi32, "DeleteDC"};
const SystemFn<decltype(::GdiFlush)> gdiFlush{Dll::Gdi32, "GdiFlush"};

}  // namespace

Result<> ScreenDib::Available() {
  return Need(getDC, releaseDC, createCompatibleDC, createDIBSection, selectObject, deleteObject,
              deleteDC);
}

std::expected<ScreenDib, ScreenDib::Failure> ScreenDib::Create(int width, int height) {
  ScreenDib dib;
  dib.width_ = width;
  dib.height_ = height;
  dib.screen_ = getDC(nullptr);
  if (dib.screen_ == nullptr) return std::unexpected(Failure::ScreenDC);
  dib.mem_ = createCompatibleDC(dib.screen_);
  if (dib.mem_ == nullptr) return std::unexpected(Failure::MemoryDC);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);  // 40
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  dib.bitmap_ = createDIBSection(dib.screen_, &bi, DIB_RGB_COLORS, &dib.bits_, nullptr, 0);
  if (dib.bitmap_ == nullptr || dib.bits_ == nullptr) return std::unexpected(Failure::Section);
  dib.old_ = selectObject(dib.mem_, dib.bitmap_);
  return dib;
}

ScreenDib::ScreenDib(ScreenDib&& other) noexcept
    : width_(other.width_),
      height_(other.height_),
      screen_(std::exchange(other.screen_, nullptr)),
      mem_(std::exchange(other.mem_, nullptr)),
      bitmap_(std::exchange(other.bitmap_, nullptr)),
      old_(std::exchange(other.old_, nullptr)),
      bits_(std::exchange(other.bits_, nullptr)) {}

ScreenDib::~ScreenDib() {
  if (old_ != nullptr) selectObject(mem_, old_);
  if (bitmap_ != nullptr) deleteObject(bitmap_);
  if (mem_ != nullptr) deleteDC(mem_);
  if (screen_ != nullptr) releaseDC(nullptr, screen_);
}

void ScreenDib::CopyTo(std::vector<std::uint8_t>& out) const {
  if (gdiFlush) gdiFlush();
  const std::size_t size = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4;
  out.resize(size);
  std::memcpy(out.data(), bits_, size);
}

}  // namespace corvane::platform::win
