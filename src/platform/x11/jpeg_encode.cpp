#include "platform/x11/jpeg_encode.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace corvane::platform::x11 {

PictureSize JpegOutputSize(int w, int h, int maxWidth) {
  if (w <= 0 || h <= 0) return {};
  if (maxWidth > 0 && maxWidth < w) {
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
  for (int i = 0; i <= outW; ++i) xs[i] = static_cast<int>(std::min(w, w * i / outW));

  // Per source column, the channel sums over the current block of rows.
  std::vector<std::uint32_t> cols(static_cast<std::size_t>(w) * 3);
  for (int i = 0; i < outH; ++i) {
    int y0 = static_cast<int>(h * i / outH);
    int y1 = static_cast<int>(h * (i + 1) / outH);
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

JpegEncoder::JpegEncoder() : handle_(tjInitCompress()) {}

JpegEncoder::~JpegEncoder() {
  if (out_ != nullptr) tjFree(out_);
  if (handle_ != nullptr) tjDestroy(static_cast<tjhandle>(handle_));
}

Result<> JpegEncoder::compress(const std::uint8_t* pixels, int w, int h, int stride, int quality) {
  if (handle_ == nullptr) return Fail("JPEG encoder unavailable");
  const unsigned long need = tjBufSize(w, h, TJSAMP_420);
  if (need == static_cast<unsigned long>(-1)) return Fail("picture too large for JPEG");
  if (need > outCap_) {
    if (out_ != nullptr) tjFree(out_);
    out_ =
        tjAlloc(static_cast<int>(std::min<unsigned long>(need, std::numeric_limits<int>::max())));
    outCap_ = out_ != nullptr ? need : 0;
    if (out_ == nullptr) return Fail("out of memory for JPEG");
  }
  outLen_ = outCap_;
  // The buffer holds the worst case for this size, so the encoder never
  // replaces it.
  if (tjCompress2(static_cast<tjhandle>(handle_), pixels, w, stride, h, TJPF_BGRX, &out_, &outLen_,
                  TJSAMP_420, ClampQuality(quality), TJFLAG_NOREALLOC) != 0) {
    return Fail(std::string("JPEG: ") + tjGetErrorStr2(static_cast<tjhandle>(handle_)));
  }
  return {};
}

Result<EncodedJpeg> JpegEncoder::Encode(const PixelView& src, int maxWidth, int quality) {
  lastOk_ = false;
  const PictureSize size = JpegOutputSize(src.width, src.height, maxWidth);
  if (size.width == 0 || src.data == nullptr) return Fail("窗口没有大小");
  Result<> done;
  if (size.width == src.width && size.height == src.height) {
    done = compress(src.data, src.width, src.height, src.stride, quality);
  } else {
    scaled_.resize(static_cast<std::size_t>(size.width) * size.height * 4);
    BoxScale(src, size.width, size.height, scaled_.data());
    done = compress(scaled_.data(), size.width, size.height, size.width * 4, quality);
  }
  if (!done) return std::unexpected(done.error());
  lastOk_ = true;
  EncodedJpeg jpeg;
  jpeg.data.assign(out_, out_ + outLen_);
  jpeg.width = size.width;
  jpeg.height = size.height;
  return jpeg;
}

}  // namespace corvane::platform::x11
