// The picture rules every capture shares: the JPEG output size, the exact
// box filter, the quality clamp and the pixel hash.
#include "platform/picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/capture_hash.h"
#include "platform/test_picture.h"

namespace corvane::platform {
namespace {

using testing::Picture;
using testing::RandomPicture;

// The box filter written out the plain way, one output pixel at a time.
std::vector<std::uint8_t> ReferenceBox(const PixelView& src, int outW, int outH) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(outW) * outH * 4);
  const long w = src.width, h = src.height;
  for (int i = 0; i < outH; ++i) {
    long y0 = h * i / outH, y1 = h * (i + 1) / outH;
    if (y1 <= y0) y1 = y0 + 1;
    if (y1 > h) y1 = h;
    for (int j = 0; j < outW; ++j) {
      long x0 = std::min(w, w * j / outW), x1 = std::min(w, w * (j + 1) / outW);
      if (x1 <= x0) x1 = x0 + 1;
      for (int ch = 0; ch < 3; ++ch) {
        unsigned long sum = 0;
        for (long y = y0; y < y1; ++y) {
          for (long x = x0; x < x1; ++x) sum += src.data[y * src.stride + x * 4 + ch];
        }
        out[(static_cast<std::size_t>(i) * outW + j) * 4 + ch] =
            static_cast<std::uint8_t>(sum / ((x1 - x0) * (y1 - y0)));
      }
      out[(static_cast<std::size_t>(i) * outW + j) * 4 + 3] = 255;
    }
  }
  return out;
}

TEST(JpegOutputSize, FollowsTheWidthRule) {
  struct Case {
    int w, h, maxWidth;
    PictureSize want;
  } cases[] = {
      {.w = 1000, .h = 3, .maxWidth = 100, .want = {100, 1}},
      {.w = 1920, .h = 1080, .maxWidth = 1280, .want = {1280, 720}},
      {.w = 1920, .h = 1080, .maxWidth = 0, .want = {1920, 1080}},
      {.w = 1920, .h = 1080, .maxWidth = -7, .want = {1920, 1080}},
      {.w = 1920, .h = 1080, .maxWidth = 1920, .want = {1920, 1080}},
      {.w = 1920, .h = 1080, .maxWidth = 4000, .want = {1920, 1080}},
      {.w = 3, .h = 1000, .maxWidth = 2, .want = {2, 667}},      // 666.67 rounds up
      {.w = 101, .h = 50, .maxWidth = 100, .want = {100, 50}},   // 49.505 rounds up
      {.w = 300, .h = 100, .maxWidth = 200, .want = {200, 67}},  // 66.67
      {.w = 400, .h = 101, .maxWidth = 200, .want = {200, 51}},  // 50.5 rounds up
      {.w = 201, .h = 1, .maxWidth = 100, .want = {100, 1}},     // at least one row
      {.w = 0, .h = 5, .maxWidth = 100, .want = {0, 0}},
      {.w = 5, .h = 0, .maxWidth = 100, .want = {0, 0}},
      {.w = -3, .h = 5, .maxWidth = 0, .want = {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JpegOutputSize(c.w, c.h, c.maxWidth), c.want)
        << c.w << "x" << c.h << " at " << c.maxWidth;
  }
}

TEST(BoxScale, SmallBlocksByHand) {
  // One row: 3 columns into 2 gives blocks {0} and {1, 2}.
  Picture p{3, 1, 12, {10, 20, 30, 0, 100, 101, 102, 0, 201, 200, 203, 0}};
  std::vector<std::uint8_t> out(2 * 4);
  BoxScale(p.view(), 2, 1, out.data());
  EXPECT_EQ(out, (std::vector<std::uint8_t>{10, 20, 30, 255, 150, 150, 152, 255}));

  // 2x2 into 1x1: means truncate (1+2+3+4)/4 = 2.5 -> 2.
  Picture q{2, 2, 8, {1, 9, 255, 7, 2, 9, 255, 7, 3, 9, 255, 7, 4, 10, 254, 7}};
  std::vector<std::uint8_t> one(4);
  BoxScale(q.view(), 1, 1, one.data());
  EXPECT_EQ(one, (std::vector<std::uint8_t>{2, 9, 254, 255}));
}

TEST(BoxScale, MatchesThePlainFilterOnManySizes) {
  struct Case {
    int w, h, outW, outH, padding;
  } cases[] = {
      {.w = 1000, .h = 3, .outW = 100, .outH = 1, .padding = 0},
      {.w = 7, .h = 5, .outW = 3, .outH = 2, .padding = 0},
      {.w = 64, .h = 48, .outW = 63, .outH = 47, .padding = 0},
      {.w = 97, .h = 61, .outW = 10, .outH = 6, .padding = 12},
      {.w = 1, .h = 9, .outW = 1, .outH = 4, .padding = 4},
      {.w = 640, .h = 480, .outW = 480, .outH = 360, .padding = 0},
      {.w = 33, .h = 1, .outW = 32, .outH = 1, .padding = 0},
  };
  unsigned seed = 1;
  for (const Case& c : cases) {
    Picture p = RandomPicture(c.w, c.h, seed++, c.padding);
    std::vector<std::uint8_t> got(static_cast<std::size_t>(c.outW) * c.outH * 4);
    BoxScale(p.view(), c.outW, c.outH, got.data());
    EXPECT_EQ(got, ReferenceBox(p.view(), c.outW, c.outH))
        << c.w << "x" << c.h << " -> " << c.outW << "x" << c.outH;
  }
}

TEST(ClampQuality, IntoOneToHundred) {
  struct Case {
    int in, want;
  } cases[] = {{-5, 1}, {0, 1}, {1, 1}, {75, 75}, {100, 100}, {101, 100}, {100000, 100}};
  for (const Case& c : cases) EXPECT_EQ(ClampQuality(c.in), c.want) << c.in;
}

TEST(PixelHash, SeesEveryPixelAndTheShape) {
  Picture a = RandomPicture(40, 30, 3);
  Picture b = a;
  EXPECT_EQ(PixelHash(a.view()), PixelHash(b.view()));
  b.at(39, 29)[1] ^= 1;
  EXPECT_NE(PixelHash(a.view()), PixelHash(b.view()));
  // The padding between rows is not part of the picture.
  Picture padded = RandomPicture(40, 30, 3, 8);
  Picture padded2 = padded;
  padded2.bytes[40 * 4] ^= 0xff;  // first padding byte of row 0
  EXPECT_EQ(PixelHash(padded.view()), PixelHash(padded2.view()));
  // The same bytes in another shape are another picture.
  Picture wide{60, 20, 240, a.bytes};
  EXPECT_NE(PixelHash(a.view()), PixelHash(wide.view()));
}

}  // namespace
}  // namespace corvane::platform
