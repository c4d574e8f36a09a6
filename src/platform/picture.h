// Captured pictures and the rules that turn them into JPEG frames, apart
// from any one system's capture or encoder.
//
// A picture at its own size goes to the encoder as it is; a narrower one is
// first made with an exact box filter (the integer mean of each source
// block), so that the same pixels always give the same output pixels
// whatever the host.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "util/error.h"

namespace corvane::platform {

// Pixels of four bytes each: blue, green, red and one that is ignored (the
// layout of X11 on little-endian hosts and of a Windows 32-bit DIB); rows
// top to bottom, `stride` bytes apart. The view does not own the memory.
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

// A JPEG encoder of one capture thread, reused from frame to frame. Not
// thread-safe.
class JpegFrameEncoder {
 public:
  virtual ~JpegFrameEncoder() = default;
  // A baseline JPEG of `src` at JpegOutputSize(maxWidth), quality clamped to
  // 1..100; "窗口没有大小" for an empty picture.
  virtual Result<EncodedJpeg> Encode(const PixelView& src, int maxWidth, int quality) = 0;
  // The bytes of the last successful Encode, until the next Encode (empty
  // after a failed one).
  virtual std::span<const std::uint8_t> Last() const = 0;
};

}  // namespace corvane::platform
