// The pixel hash that tells a changed picture from an unchanged one.
#pragma once

#include <cstdint>

#include "platform/picture.h"

namespace corvane::platform {

// 64-bit XXH3 of the picture's size and pixel rows (padding between rows
// left out), seeded with a value drawn from the system's random source once per
// process, so that nobody outside can build two pictures that collide on
// purpose.
std::uint64_t PixelHash(const PixelView& pixels);

}  // namespace corvane::platform
