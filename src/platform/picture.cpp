/*
 * Computes the size of a scaled-down picture, averages 4-byte pixels into a given size and keeps a
 * quality value within 1 to 100. The pieces share no state; BoxScale writes into memory the caller
 * provides, outW * outH * 4 bytes without row padding.
 */
#include "platform/picture.h"

#include <algorithm>

namespace corvane::platform {

PictureSize JpegOutputSize(int w, int h, int maxWidth) {
  if (w <= 0 || h <= 0) return {};
  if (maxWidth > 0 && maxWidth < w) {
    // Adding 0.5 rounds to the nearest: 1000x333 at width 500 gives 166.5 + 0.5, so 167. Very flat
    // pictures keep a height of 1.
    const double scaled = static_cast<double>(h) * maxWidth / w + 0.5;
    return {maxWidth, std::max(1, static_cast<int>(scaled))};
  }
  return {w, h};
}

void BoxScale(const PixelView& src, int outW, int outH, std::uint8_t* out) {
  const std::int64_t w = src.width;
  const std::int64_t h = src.height;
  if (w <= 0 || h <= 0 || outW <= 0 || outH <= 0) return;

  std::vector<int> xs(static_cast<std::size_t>(outW) + 1);
  // Block edges: 5 columns onto 2 give 0, 2, 5, so the blocks cover 2 and 3 columns without gap or
  // overlap.
  for (int i = 0; i <= outW; ++i) xs[i] = static_cast<int>(std::min(w, w * i / outW));

  // Per source column, the channel sums over the current block of rows.
  std::vector<std::uint32_t> cols(static_cast<std::size_t>(w) * 3);
  for (int i = 0; i < outH; ++i) {
    int y0 = static_cast<int>(h * i / outH);
    int y1 = static_cast<int>(h * (i + 1) / outH);
    // When enlarging, a block can be empty; it then takes one row, so source rows repeat. The
    // columns below do likewise, which also keeps the divisor n above zero.
    if (y1 <= y0) y1 = y0 + 1;
    if (y1 > h) y1 = static_cast<int>(h);
    if (y0 >= y1) y0 = y1 - 1;

    std::fill(cols.begin(), cols.end(), 0);
    for (int y = y0; y < y1; ++y) {
      const std::uint8_t* row = src.data + static_cast<std::ptrdiff_t>(y) * src.stride;
      std::uint32_t* c = cols.data();
      for (std::int64_t x = 0; x < w; ++x, row += 4, c += 3) {
        c[0] += row[0];
        c[1] += row[1];
        c[2] += row[2];
      }
    }

    std::uint8_t* o = out + static_cast<std::ptrdiff_t>(i) * outW * 4;
    for (int j = 0; j < outW; ++j, o += 4) {
      int x0 = xs[j];
      int x1 = xs[j + 1];
      if (x1 <= x0) x1 = x0 + 1;
      if (x1 > w) x1 = static_cast<int>(w);
      if (x0 >= x1) x0 = x1 - 1;
      std::uint64_t s0 = 0, s1 = 0, s2 = 0;
      for (int x = x0; x < x1; ++x) {
        s0 += cols[x * 3 + 0];
        s1 += cols[x * 3 + 1];
        s2 += cols[x * 3 + 2];
      }
      const std::uint64_t n = static_cast<std::uint64_t>(x1 - x0) * (y1 - y0);
      o[0] = static_cast<std::uint8_t>(s0 / n);
      o[1] = static_cast<std::uint8_t>(s1 / n);
      o[2] = static_cast<std::uint8_t>(s2 / n);
      o[3] = 255;
    }
  }
}

int ClampQuality(int quality) { return std::clamp(quality, 1, 100); }

}  // namespace corvane::platform
