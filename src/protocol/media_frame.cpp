#include "protocol/media_frame.h"

#include <algorithm>

namespace corvane::protocol {
namespace {

template <class T>
void putBE(std::uint8_t* p, T v) {
  for (std::size_t k = 0; k < sizeof(T); ++k) {
    p[k] = static_cast<std::uint8_t>(v >> (8 * (sizeof(T) - 1 - k)));
  }
}

template <class T>
T getBE(const std::uint8_t* p) {
  T v = 0;
  for (std::size_t k = 0; k < sizeof(T); ++k) v = static_cast<T>((v << 8) | p[k]);
  return v;
}

}  // namespace

void EncodeMediaFrameHeader(const VideoFrame& f,
                            std::span<std::uint8_t, kMediaFrameHeaderSize> out) {
  std::uint8_t* p = out.data();
  std::copy(kMediaFrameMagic.begin(), kMediaFrameMagic.end(), p);
  p[4] = f.Codec;
  putBE(p + 5, f.WindowID);
  putBE(p + 9, f.Width);
  putBE(p + 13, f.Height);
  putBE(p + 17, f.TimestampUs);
  putBE(p + 25, f.FrameSeq);
}

Bytes EncodeMediaFrame(const VideoFrame& f) {
  Bytes out(kMediaFrameHeaderSize + f.Data.size());
  EncodeMediaFrameHeader(
      f, std::span<std::uint8_t, kMediaFrameHeaderSize>(out.data(), kMediaFrameHeaderSize));
  std::copy(f.Data.begin(), f.Data.end(), out.begin() + kMediaFrameHeaderSize);
  return out;
}

Result<VideoFrame> DecodeMediaFrame(std::span<const std::uint8_t> m) {
  if (m.size() < kMediaFrameHeaderSize) return Fail("media frame: shorter than its header");
  if (!std::equal(kMediaFrameMagic.begin(), kMediaFrameMagic.end(), m.begin())) {
    return Fail("media frame: bad magic");
  }
  const std::uint8_t* p = m.data();
  VideoFrame f;
  f.Codec = p[4];
  f.WindowID = getBE<std::uint32_t>(p + 5);
  f.Width = getBE<std::uint32_t>(p + 9);
  f.Height = getBE<std::uint32_t>(p + 13);
  f.TimestampUs = getBE<std::uint64_t>(p + 17);
  f.FrameSeq = getBE<std::uint32_t>(p + 25);
  f.Data.assign(m.begin() + kMediaFrameHeaderSize, m.end());
  return f;
}

}  // namespace corvane::protocol
