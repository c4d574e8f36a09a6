// JPEG frames from captured X11 pixels, through TurboJPEG.
//
// A picture at its own size goes to the encoder straight from its pixel
// rows; a narrower one is first made with an exact box filter (the integer
// mean of each source block), so that the same pixels always give the same
// output pixels whatever the host.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "util/error.h"

namespace corvane::platform::x11 {

// Pixels as X11 hands them out on little-endian hosts: four bytes each,
// blue, green, red and one that is ignored; rows top to bottom, `stride`
// bytes apart. The view does not own the memory.
struct PixelView {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
};

struct PictureSize {
  int width = 0;
  int height = 0;
  bool operator==(const PictureSize&) const = default;
};

// The size a `w` by `h` picture is encoded at for `maxWidth`: its own size
// unless 0 < maxWidth < w, then maxWidth wide with the height in proportion
// (rounded, at least 1). 0 by 0 for an empty picture.
PictureSize JpegOutputSize(int w, int h, int maxWidth);

// Shrinks `src` to `outW` by `outH` into `out` (outW * outH * 4 bytes, same
// pixel layout, rows packed). Output column j averages source columns
// xs[j] .. xs[j+1] with xs[i] = min(w, w*i/outW), output row i source rows
// h*i/outH .. h*(i+1)/outH; each block has at least one column and one row.
// Each channel is the truncated integer mean; the fourth byte is 255.
void BoxScale(const PixelView& src, int outW, int outH, std::uint8_t* out);

// 1..100.
int ClampQuality(int quality);

struct EncodedJpeg {
  std::vector<std::uint8_t> data;
  int width = 0;
  int height = 0;
};

// One TurboJPEG compressor and its buffers, reused from frame to frame. Not
// thread-safe: one per capture thread.
class JpegEncoder {
 public:
  JpegEncoder();
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // Baseline JPEG with 4:2:0 chroma of `src` at JpegOutputSize(maxWidth),
  // quality clamped to 1..100.
  Result<EncodedJpeg> Encode(const PixelView& src, int maxWidth, int quality);
  // The bytes of the last successful Encode, until the next Encode.
  std::span<const std::uint8_t> Last() const {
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
