// Decoding the JPEG frames of the capture tests, and looking at their pixels.
#pragma once

#include <turbojpeg.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace corvane::testing {

struct DecodedJpeg {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  const std::uint8_t* at(int x, int y) const { return rgb.data() + (y * width + x) * 3; }
  // Within `tolerance` of the colour in every channel.
  bool near(int x, int y, std::uint32_t rrggbb, int tolerance = 40) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    const std::uint8_t* p = at(x, y);
    for (int ch = 0; ch < 3; ++ch) {
      const int want = static_cast<int>((rrggbb >> (16 - 8 * ch)) & 0xff);
      if (std::abs(p[ch] - want) > tolerance) return false;
    }
    return true;
  }
};

// Empty (0 by 0) when the bytes are no JPEG.
inline DecodedJpeg DecodeJpeg(const std::vector<std::uint8_t>& jpeg) {
  DecodedJpeg d;
  tjhandle h = tjInitDecompress();
  int sub = 0, cs = 0;
  if (tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &d.width, &d.height, &sub, &cs) == 0) {
    d.rgb.resize(static_cast<std::size_t>(d.width) * d.height * 3);
    if (tjDecompress2(h, jpeg.data(), jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB,
                      0) != 0) {
      d = {};
    }
  }
  tjDestroy(h);
  return d;
}

}  // namespace corvane::testing
