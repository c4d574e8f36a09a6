#include "platform/capture_hash.h"

// On x86 the library picks the widest vector unit the processor has
// (AVX2 hashes a 1080p picture in about half the time of the SSE2 default);
// a build that uses xxHash as a header only (XXH_INLINE_ALL, the Windows
// one) has the vector unit of its compile flags.
#if defined(XXH_INLINE_ALL)
#include <xxhash.h>
#elif defined(__x86_64__) || defined(__i386__)
#include <xxh_x86dispatch.h>
#else
#include <xxhash.h>
#endif

#include <random>

namespace corvane::platform {
namespace {

std::uint64_t processSeed() {
  static const std::uint64_t seed = [] {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  }();
  return seed;
}

}  // namespace

std::uint64_t PixelHash(const PixelView& p) {
  // The size takes part, so that a plain picture that only changed shape
  // still counts as changed.
  const std::uint32_t dims[2] = {static_cast<std::uint32_t>(p.width),
                                 static_cast<std::uint32_t>(p.height)};
  std::uint64_t h = XXH3_64bits_withSeed(dims, sizeof dims, processSeed());
  if (p.data == nullptr || p.width <= 0 || p.height <= 0) return h;
  const std::size_t row = static_cast<std::size_t>(p.width) * 4;
  if (static_cast<std::size_t>(p.stride) == row) {
    return XXH3_64bits_withSeed(p.data, row * p.height, h);
  }
  // Rows with padding between them: each row's hash seeds the next.
  for (int y = 0; y < p.height; ++y) {
    h = XXH3_64bits_withSeed(p.data + static_cast<std::ptrdiff_t>(y) * p.stride, row, h);
  }
  return h;
}

}  // namespace corvane::platform
