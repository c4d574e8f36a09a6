#include "platform/x11/jpeg_encode.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace corvane::platform::x11 {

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
