// The built-in icon of the mobile page: a light screen and a blue phone, two
// overlapping rounded rectangles on a dark ground, 180 by 180 pixels.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "util/error.h"

namespace corvane::host {

inline constexpr int kBuiltinIconSize = 180;

// The icon as an 8-bit RGB PNG, drawn and encoded once on first use (safe to
// call from several threads). Empty only when encoding failed.
const std::string& BuiltinIconPng();

// Encodes width*height pixels of 8-bit RGB, row by row, as a PNG file.
Result<std::string> EncodePngRgb8(int width, int height, std::span<const std::uint8_t> rgb);

}  // namespace corvane::host
