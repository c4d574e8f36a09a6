// JPEG and PNG through WIC: the frame sizes of the JPEG rules, colours that
// survive the encoding, the quality setting, and PNG's exact pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/win/wic_codec.h"

namespace corvane::platform::win {
namespace {

std::vector<std::uint8_t> Solid(int w, int h, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = b;
    px[i + 1] = g;
    px[i + 2] = r;
    px[i + 3] = 0;  // the fourth byte of a capture means nothing
  }
  return px;
}

// Deterministic noise, which JPEG cannot compress well.
std::vector<std::uint8_t> Noise(int w, int h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  std::uint32_t s = 12345;
  for (auto& v : px) {
    s = s * 1103515245u + 12345u;
    v = static_cast<std::uint8_t>(s >> 16);
  }
  return px;
}

bool Near(int a, int b, int tolerance) { return std::abs(a - b) <= tolerance; }

struct SizeCase {
  int w, h, maxWidth;
  int outW, outH;
};

TEST(WicJpegEncoder, EncodesAtTheSizeOfTheWidthRule) {
  const SizeCase cases[] = {
      {1000, 3, 100, 100, 1},     // the height rounds to at least one row
      {640, 480, 0, 640, 480},    // no max width: native size
      {640, 480, 640, 640, 480},  // a max width not below the width: native
      {640, 480, 2000, 640, 480}, {640, 480, 320, 320, 240},
      {333, 100, 100, 100, 30},  // 30.03 rounds to 30
      {200, 101, 100, 100, 51},  // 50.5 rounds up
  };
  WicJpegEncoder enc;
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.maxWidth);
    std::vector<std::uint8_t> px = Solid(c.w, c.h, 10, 20, 30);
    Result<EncodedJpeg> jpeg = enc.Encode({px.data(), c.w, c.h, c.w * 4}, c.maxWidth, 80);
    ASSERT_TRUE(jpeg) << jpeg.error().text;
    EXPECT_EQ(jpeg->width, c.outW);
    EXPECT_EQ(jpeg->height, c.outH);
    Result<DecodedImage> back = DecodeImage(jpeg->data);
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(back->format, "jpeg");
    EXPECT_EQ(back->width, c.outW);
    EXPECT_EQ(back->height, c.outH);
    EXPECT_EQ(std::vector<std::uint8_t>(enc.Last().begin(), enc.Last().end()), jpeg->data);
  }
}

TEST(WicJpegEncoder, KeepsColoursAndReadsBlueGreenRedInOrder) {
  struct Colour {
    std::uint8_t b, g, r;
  };
  const Colour colours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {40, 120, 200}};
  WicJpegEncoder enc;
  for (const Colour& c : colours) {
    SCOPED_TRACE(testing::Message() << int(c.b) << "," << int(c.g) << "," << int(c.r));
    std::vector<std::uint8_t> px = Solid(64, 32, c.b, c.g, c.r);
    // Through the box filter (64 -> 32) and at native size.
    for (int maxWidth : {0, 32}) {
      Result<EncodedJpeg> jpeg = enc.Encode({px.data(), 64, 32, 64 * 4}, maxWidth, 90);
      ASSERT_TRUE(jpeg) << jpeg.error().text;
      Result<DecodedImage> back = DecodeImage(jpeg->data);
      ASSERT_TRUE(back) << back.error().text;
      const std::size_t mid = (static_cast<std::size_t>(back->height / 2) * back->width +
                               static_cast<std::size_t>(back->width / 2)) *
                              4;
      EXPECT_TRUE(Near(back->bgra[mid], c.b, 8)) << int(back->bgra[mid]);
      EXPECT_TRUE(Near(back->bgra[mid + 1], c.g, 8)) << int(back->bgra[mid + 1]);
      EXPECT_TRUE(Near(back->bgra[mid + 2], c.r, 8)) << int(back->bgra[mid + 2]);
    }
  }
}

TEST(WicJpegEncoder, AHigherQualityMakesALargerPicture) {
  std::vector<std::uint8_t> px = Noise(128, 128);
  WicJpegEncoder enc;
  Result<EncodedJpeg> low = enc.Encode({px.data(), 128, 128, 128 * 4}, 0, 10);
  Result<EncodedJpeg> high = enc.Encode({px.data(), 128, 128, 128 * 4}, 0, 95);
  // Out of range qualities are clamped, not refused.
  Result<EncodedJpeg> zero = enc.Encode({px.data(), 128, 128, 128 * 4}, 0, -5);
  Result<EncodedJpeg> over = enc.Encode({px.data(), 128, 128, 128 * 4}, 0, 400);
  ASSERT_TRUE(low && high && zero && over);
  if (low->data == high->data) {
    GTEST_SKIP() << "WIC's JPEG encoder ignores the ImageQuality option here (Wine 8): every "
                    "quality gives the same picture";
  }
  EXPECT_LT(low->data.size() * 2, high->data.size());
  EXPECT_LE(zero->data.size(), low->data.size());
  EXPECT_GE(over->data.size(), high->data.size());
}

TEST(WicJpegEncoder, RowsApartByTheStrideAreRead) {
  // A 4x2 picture in rows of 6 pixels: the padding is white, the picture black.
  std::vector<std::uint8_t> px(6 * 2 * 4, 255);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      for (int c = 0; c < 3; ++c) px[(y * 6 + x) * 4 + c] = 0;
    }
  }
  WicJpegEncoder enc;
  Result<EncodedJpeg> jpeg = enc.Encode({px.data(), 4, 2, 6 * 4}, 0, 95);
  ASSERT_TRUE(jpeg) << jpeg.error().text;
  Result<DecodedImage> back = DecodeImage(jpeg->data);
  ASSERT_TRUE(back);
  for (std::size_t i = 0; i < back->bgra.size(); i += 4) EXPECT_LT(back->bgra[i], 40) << i;
}

TEST(WicJpegEncoder, AnEmptyPictureHasNoSize) {
  WicJpegEncoder enc;
  std::vector<std::uint8_t> px(16, 0);
  const PixelView empties[] = {{px.data(), 0, 4, 0}, {px.data(), 4, 0, 16}, {nullptr, 2, 2, 8}};
  for (const PixelView& v : empties) {
    Result<EncodedJpeg> jpeg = enc.Encode(v, 0, 80);
    ASSERT_FALSE(jpeg);
    EXPECT_EQ(jpeg.error().text, "窗口没有大小");
    EXPECT_TRUE(enc.Last().empty());
  }
}

TEST(EncodePng, KeepsEveryPixelAndItsAlpha) {
  std::vector<std::uint8_t> px = Noise(17, 9);
  Result<protocol::Bytes> png = EncodePng(px, 17, 9);
  ASSERT_TRUE(png) << png.error().text;
  ASSERT_GE(png->size(), 8u);
  EXPECT_EQ((*png)[1], 'P');
  Result<DecodedImage> back = DecodeImage(*png);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(back->format, "png");
  EXPECT_EQ(back->width, 17);
  EXPECT_EQ(back->height, 9);
  EXPECT_EQ(back->bgra, px);
}

TEST(EncodePng, RefusesABufferShorterThanItsSize) {
  std::vector<std::uint8_t> px(4 * 4 * 4 - 1);
  Result<protocol::Bytes> png = EncodePng(px, 4, 4);
  ASSERT_FALSE(png);
  EXPECT_EQ(png.error().text, "invalid icon buffer");
}

}  // namespace
}  // namespace corvane::platform::win
