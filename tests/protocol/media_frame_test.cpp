#include "protocol/media_frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvane::protocol {
namespace {

TEST(MediaFrame, JpegLayout) {
  VideoFrame f;
  f.Codec = kCodecJPEG;
  f.WindowID = 291;
  f.Width = 800;
  f.Height = 600;
  f.TimestampUs = 0x0102030405060708ull;
  f.FrameSeq = 0xA0B0C0D0u;
  f.Data.resize(1000);
  for (std::size_t i = 0; i < f.Data.size(); ++i) f.Data[i] = static_cast<std::uint8_t>(i * 7);
  Bytes m = EncodeMediaFrame(f);
  ASSERT_EQ(m.size(), 1029u);
  const Bytes header = {'C',  'V',  'V',  'F',  0x01, 0x00, 0x00, 0x01, 0x23, 0x00,
                        0x00, 0x03, 0x20, 0x00, 0x00, 0x02, 0x58, 0x01, 0x02, 0x03,
                        0x04, 0x05, 0x06, 0x07, 0x08, 0xA0, 0xB0, 0xC0, 0xD0};
  EXPECT_EQ(Bytes(m.begin(), m.begin() + 29), header);
  EXPECT_EQ(Bytes(m.begin() + 29, m.end()), f.Data);
  auto back = DecodeMediaFrame(m);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, f);
}

TEST(MediaFrame, AudioAndEmptyFrames) {
  VideoFrame a{kCodecAudio, 0, 48000, 2, 1, 1, {9, 8}};
  Bytes m = EncodeMediaFrame(a);
  ASSERT_EQ(m.size(), 31u);
  EXPECT_EQ(m[4], 6);
  EXPECT_EQ(Bytes(m.begin() + 5, m.begin() + 17),
            (Bytes{0, 0, 0, 0, 0, 0, 0xBB, 0x80, 0, 0, 0, 2}));

  VideoFrame empty{kCodecJPEG, 1, 2, 3, 4, 5, {}};
  Bytes e = EncodeMediaFrame(empty);
  EXPECT_EQ(e.size(), 29u);
  auto back = DecodeMediaFrame(e);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, empty);
}

TEST(MediaFrame, DecodeRejectsShortOrForeign) {
  Bytes m = EncodeMediaFrame(VideoFrame{kCodecJPEG, 1, 2, 3, 4, 5, {1}});
  EXPECT_FALSE(DecodeMediaFrame(std::span(m).first(28)).has_value());
  EXPECT_FALSE(DecodeMediaFrame({}).has_value());
  m[3] = 'X';
  EXPECT_FALSE(DecodeMediaFrame(m).has_value());
}

}  // namespace
}  // namespace corvane::protocol
