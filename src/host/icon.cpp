#include "host/icon.h"

#include <spng.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

namespace corvane::host {
namespace {

struct Rgb {
  float r, g, b;
};

struct RoundedRect {
  float x0, y0, x1, y1, radius;
  RoundedRect grown(float by) const { return {x0 - by, y0 - by, x1 + by, y1 + by, radius + by}; }
  bool contains(float x, float y) const {
    if (x < x0 || x >= x1 || y < y0 || y >= y1) return false;
    const float dx = x - std::clamp(x, x0 + radius, x1 - radius);
    const float dy = y - std::clamp(y, y0 + radius, y1 - radius);
    return dx * dx + dy * dy <= radius * radius;
  }
};

constexpr Rgb kGround{24, 27, 34};
constexpr Rgb kScreen{230, 234, 241};
constexpr Rgb kPhone{47, 124, 246};
constexpr RoundedRect kScreenRect{22, 34, 140, 118, 12};
constexpr RoundedRect kPhoneRect{104, 66, 158, 152, 11};
constexpr float kPhoneGap = 4;  // ground between the phone and the screen behind it

// Share of the pixel at (px, py) that the shape covers, from 4x4 samples:
// smooth edges without a rasteriser.
float coverage(const RoundedRect& shape, int px, int py) {
  int hits = 0;
  for (int sy = 0; sy < 4; ++sy) {
    for (int sx = 0; sx < 4; ++sx) {
      hits += shape.contains(px + (sx + 0.5f) / 4, py + (sy + 0.5f) / 4);
    }
  }
  return hits / 16.0f;
}

Rgb mix(Rgb under, Rgb over, float a) {
  return {under.r + (over.r - under.r) * a, under.g + (over.g - under.g) * a,
          under.b + (over.b - under.b) * a};
}

std::vector<std::uint8_t> drawIcon() {
  constexpr int n = kBuiltinIconSize;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(n) * n * 3);
  const RoundedRect gap = kPhoneRect.grown(kPhoneGap);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      Rgb c = mix(kGround, kScreen, coverage(kScreenRect, x, y));
      c = mix(c, kGround, coverage(gap, x, y));
      c = mix(c, kPhone, coverage(kPhoneRect, x, y));
      auto* p = &rgb[(static_cast<std::size_t>(y) * n + x) * 3];
      p[0] = static_cast<std::uint8_t>(c.r + 0.5f);
      p[1] = static_cast<std::uint8_t>(c.g + 0.5f);
      p[2] = static_cast<std::uint8_t>(c.b + 0.5f);
    }
  }
  return rgb;
}

struct SpngCtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

}  // namespace

Result<std::string> EncodePngRgb8(int width, int height, std::span<const std::uint8_t> rgb) {
  if (width <= 0 || height <= 0 ||
      rgb.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3) {
    return Fail("png: pixel buffer does not match the size");
  }
  std::unique_ptr<spng_ctx, SpngCtxFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return Fail("png: out of memory");
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(width);
  ihdr.height = static_cast<std::uint32_t>(height);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  int err = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  if (!err) err = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 9);
  if (!err) err = spng_set_ihdr(ctx.get(), &ihdr);
  if (!err) {
    err = spng_encode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  }
  if (err) return Fail(std::string("png: ") + spng_strerror(err));
  std::size_t len = 0;
  void* buf = spng_get_png_buffer(ctx.get(), &len, &err);
  if (!buf) return Fail(std::string("png: ") + spng_strerror(err));
  std::string out(static_cast<const char*>(buf), len);
  std::free(buf);  // the buffer is the caller's, allocated with malloc
  return out;
}

const std::string& BuiltinIconPng() {
  static const std::string png = [] {
    auto rgb = drawIcon();
    auto encoded = EncodePngRgb8(kBuiltinIconSize, kBuiltinIconSize, rgb);
    return encoded ? std::move(*encoded) : std::string();
  }();
  return png;
}

}  // namespace corvane::host
