// BGRX pictures for the capture and encoding tests.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "platform/picture.h"

namespace corvane::testing {

struct Picture {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::vector<std::uint8_t> bytes;

  platform::PixelView view() const { return {bytes.data(), width, height, stride}; }
  std::uint8_t* at(int x, int y) { return bytes.data() + y * stride + x * 4; }
};

// Random bytes, rows `padding` bytes longer than their pixels.
inline Picture RandomPicture(int w, int h, unsigned seed, int padding = 0) {
  Picture p{w, h, w * 4 + padding, {}};
  p.bytes.resize(static_cast<std::size_t>(p.stride) * h);
  std::mt19937 rng(seed);
  for (auto& b : p.bytes) b = static_cast<std::uint8_t>(rng());
  return p;
}

}  // namespace corvane::testing
