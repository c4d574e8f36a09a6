// Application icons of a Windows host, as PNG.
//
// The icon of a program is the one the shell shows for its file
// (SHGetFileInfoW), drawn at the size asked for into a 32-bit DIB section and
// made a PNG: an icon without any alpha counts black as transparent and the
// rest opaque; an icon with alpha is un-premultiplied.
//
// Any thread (COM is entered for the PNG encoding). No Windows header here.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/app_icons.h"
#include "protocol/records.h"
#include "util/error.h"

namespace corvane::platform::win {

// The `size` by `size` premultiplied BGRA pixels of a drawn icon made the
// non-premultiplied pixels of its PNG (in place): without any alpha, black
// becomes transparent and every other pixel opaque; with alpha, red, green
// and blue of each partly transparent pixel become min(255, v*255/alpha).
// "invalid icon buffer" when `bgra` is shorter than size*size*4 or size < 1.
Result<> UnpremultiplyIcon(std::span<std::uint8_t> bgra, int size);

// UnpremultiplyIcon, then the PNG of the result.
Result<protocol::Bytes> BgraIconToPng(std::span<const std::uint8_t> bgra, int size);

class WinAppIcons final : public AppIconProvider {
 public:
  // `size` not positive: 64.
  Result<protocol::Bytes> AppIcon(const std::string& appPath, int size) override;
};

}  // namespace corvane::platform::win
