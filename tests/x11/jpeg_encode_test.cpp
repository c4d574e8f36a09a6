#include "platform/x11/jpeg_encode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/test_picture.h"
#include "x11/capture_decode.h"

namespace corvane::platform::x11 {
namespace {

using testing::Picture;
using testing::RandomPicture;

Picture Quadrants(int w, int h, int padding = 0) {
  Picture p{w, h, w * 4 + padding, {}};
  p.bytes.assign(static_cast<std::size_t>(p.stride) * h, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool right = x >= w / 2, bottom = y >= h / 2;
      // Blue, green, red, padding: red, green / blue, white.
      std::uint8_t b = 0, g = 0, r = 0;
      if (!right && !bottom) r = 255;
      if (right && !bottom) g = 255;
      if (!right && bottom) b = 255;
      if (right && bottom) r = g = b = 255;
      std::uint8_t* px = p.at(x, y);
      px[0] = b;
      px[1] = g;
      px[2] = r;
      px[3] = 0x5a;  // never part of the picture
    }
  }
  return p;
}

using testing::DecodedJpeg;

void ExpectNear(const DecodedJpeg& d, int x, int y, int r, int g, int b) {
  const std::uint8_t* px = d.at(x, y);
  EXPECT_NEAR(px[0], r, 24) << "red at " << x << "," << y;
  EXPECT_NEAR(px[1], g, 24) << "green at " << x << "," << y;
  EXPECT_NEAR(px[2], b, 24) << "blue at " << x << "," << y;
}

TEST(JpegEncoder, EncodesThePixelsInTheirColours) {
  JpegEncoder enc;
  for (int padding : {0, 16}) {
    Picture p = Quadrants(64, 48, padding);
    auto jpeg = enc.Encode(p.view(), 0, 90);
    ASSERT_TRUE(jpeg) << jpeg.error().text;
    EXPECT_EQ(jpeg->width, 64);
    EXPECT_EQ(jpeg->height, 48);
    DecodedJpeg d = testing::DecodeJpeg(jpeg->data);
    ASSERT_EQ(d.width, 64);
    ASSERT_EQ(d.height, 48);
    ExpectNear(d, 8, 8, 255, 0, 0);
    ExpectNear(d, 56, 8, 0, 255, 0);
    ExpectNear(d, 8, 40, 0, 0, 255);
    ExpectNear(d, 56, 40, 255, 255, 255);
  }
}

TEST(JpegEncoder, ScalesToTheOutputSize) {
  JpegEncoder enc;
  struct Case {
    int w, h, maxWidth, wantW, wantH;
  } cases[] = {
      {.w = 1000, .h = 3, .maxWidth = 100, .wantW = 100, .wantH = 1},
      {.w = 640, .h = 480, .maxWidth = 320, .wantW = 320, .wantH = 240},
      {.w = 640, .h = 480, .maxWidth = 640, .wantW = 640, .wantH = 480},
  };
  for (const Case& c : cases) {
    Picture p = Quadrants(c.w, c.h);
    auto jpeg = enc.Encode(p.view(), c.maxWidth, 75);
    ASSERT_TRUE(jpeg) << jpeg.error().text;
    EXPECT_EQ(jpeg->width, c.wantW);
    EXPECT_EQ(jpeg->height, c.wantH);
    DecodedJpeg d = testing::DecodeJpeg(jpeg->data);
    EXPECT_EQ(d.width, c.wantW);
    EXPECT_EQ(d.height, c.wantH);
  }
  // The scaled quadrants keep their colours.
  Picture p = Quadrants(640, 480);
  auto jpeg = enc.Encode(p.view(), 320, 90);
  ASSERT_TRUE(jpeg);
  DecodedJpeg d = testing::DecodeJpeg(jpeg->data);
  ASSERT_EQ(d.width, 320);
  ExpectNear(d, 40, 40, 255, 0, 0);
  ExpectNear(d, 280, 200, 255, 255, 255);
}

TEST(JpegEncoder, QualityOutOfRangeIsClamped) {
  JpegEncoder enc;
  Picture p = RandomPicture(48, 32, 7);
  auto encode = [&](int q) {
    auto jpeg = enc.Encode(p.view(), 0, q);
    EXPECT_TRUE(jpeg) << "quality " << q << ": " << jpeg.error().text;
    return jpeg ? jpeg->data : std::vector<std::uint8_t>{};
  };
  EXPECT_EQ(encode(0), encode(1));
  EXPECT_EQ(encode(-40), encode(1));
  EXPECT_EQ(encode(250), encode(100));
  EXPECT_NE(encode(1), encode(100));
  EXPECT_LT(encode(1).size(), encode(100).size());
}

TEST(JpegEncoder, EmptyPictureIsAnError) {
  JpegEncoder enc;
  std::uint8_t px[4] = {};
  EXPECT_FALSE(enc.Encode({px, 0, 1, 0}, 0, 75));
  EXPECT_FALSE(enc.Encode({px, 1, 0, 4}, 0, 75));
  EXPECT_FALSE(enc.Encode({nullptr, 1, 1, 4}, 0, 75));
}

}  // namespace
}  // namespace corvane::platform::x11
