// JPEG and PNG through the Windows Imaging Component.
//
// WIC is a COM library: each thread that calls into it needs COM, which a
// ComScope gives it (the multithreaded apartment; a thread already in an
// apartment keeps its own). The encoders and the decoder make their WIC
// factory on the thread that makes them and must be used there.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/picture.h"
#include "protocol/records.h"
#include "util/error.h"

namespace corvane::platform::win {

class ComScope {
 public:
  ComScope();
  ~ComScope();
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  // COM is usable on this thread.
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
  bool uninit_ = false;
};

// JPEG frames of captured BGRA pixels: the picture at its own size, or the
// box filter's narrower one (platform/picture.h), given to WIC's JPEG
// encoder with ImageQuality = quality / 100.
class WicJpegEncoder final : public JpegFrameEncoder {
 public:
  WicJpegEncoder();
  ~WicJpegEncoder() override;
  WicJpegEncoder(const WicJpegEncoder&) = delete;
  WicJpegEncoder& operator=(const WicJpegEncoder&) = delete;

  Result<EncodedJpeg> Encode(const PixelView& src, int maxWidth, int quality) override;
  std::span<const std::uint8_t> Last() const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A PNG of `width` by `height` non-premultiplied BGRA pixels (rows packed,
// top to bottom), with WIC's default settings.
Result<protocol::Bytes> EncodePng(std::span<const std::uint8_t> bgra, int width, int height);

// An image decoded by WIC (any format it reads), as non-premultiplied BGRA
// rows packed top to bottom; `format` is "jpeg", "png" or "other".
struct DecodedImage {
  int width = 0;
  int height = 0;
  std::string format;
  std::vector<std::uint8_t> bgra;
};
Result<DecodedImage> DecodeImage(std::span<const std::uint8_t> data);

}  // namespace corvane::platform::win
