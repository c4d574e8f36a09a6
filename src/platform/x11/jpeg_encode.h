// JPEG frames from captured X11 pixels, through TurboJPEG.
//
// A picture at its own size goes to the encoder straight from its pixel
// rows; a narrower one is first made with the exact box filter of
// platform/picture.h.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/picture.h"
#include "util/error.h"

namespace corvane::platform::x11 {

using platform::BoxScale;
using platform::ClampQuality;
using platform::EncodedJpeg;
using platform::JpegOutputSize;
using platform::PictureSize;
using platform::PixelView;

// One TurboJPEG compressor and its buffers, reused from frame to frame. Not
// thread-safe: one per capture thread.
class JpegEncoder final : public JpegFrameEncoder {
 public:
  JpegEncoder();
  ~JpegEncoder() override;
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // Baseline JPEG with 4:2:0 chroma of `src` at JpegOutputSize(maxWidth),
  // quality clamped to 1..100.
  Result<EncodedJpeg> Encode(const PixelView& src, int maxWidth, int quality) override;
  // The bytes of the last successful Encode, until the next Encode.
  std::span<const std::uint8_t> Last() const override {
    return {out_, lastOk_ ? static_cast<std::size_t>(outLen_) : 0};
  }

 private:
  Result<> compress(const std::uint8_t* pixels, int w, int h, int stride, int quality);

  void* handle_ = nullptr;  // tjhandle
  std::vector<std::uint8_t> scaled_;
  unsigned char* out_ = nullptr;  // tjAlloc'd, room for outCap_ bytes
  unsigned long outCap_ = 0;
  unsigned long outLen_ = 0;
  bool lastOk_ = false;
};

}  // namespace corvane::platform::x11
