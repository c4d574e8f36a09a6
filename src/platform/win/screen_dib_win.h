// A picture to draw into: a top-down 32-bit BGRA DIB section of a given size,
// selected into a memory DC compatible with the screen, with the screen's DC
// kept for copies from it. Everything is released in the reverse order by the
// destructor.
//
// Only for the .cpp files of this folder: it includes the Windows headers.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "platform/win/win_api.h"

namespace corvane::platform::win {

class ScreenDib {
 public:
  // The step that failed in Create.
  enum class Failure { ScreenDC, MemoryDC, Section };

  // Whether the system has the functions Create needs; the error names the
  // first one missing.
  static Result<> Available();
  // Only after Available succeeded.
  static std::expected<ScreenDib, Failure> Create(int width, int height);

  ScreenDib(ScreenDib&& other) noexcept;
  ScreenDib& operator=(ScreenDib&&) = delete;
  ScreenDib(const ScreenDib&) = delete;
  ScreenDib& operator=(const ScreenDib&) = delete;
  ~ScreenDib();

  HDC screen() const { return screen_; }
  HDC dc() const { return mem_; }
  // Flushes what GDI still has pending and copies the width*height*4 bytes
  // of the picture into `out`.
  void CopyTo(std::vector<std::uint8_t>& out) const;

 private:
  ScreenDib() = default;

  int width_ = 0;
  int height_ = 0;
  HDC screen_ = nullptr;
  HDC mem_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  void* bits_ = nullptr;
};

}  // namespace corvane::platform::win
