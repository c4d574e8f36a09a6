// What a stream request asks of the capturer: its options with every number
// brought into range, the codec of its codec text, and the frame hash that
// lets an unchanged picture stay unsent.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/window_stream.h"
#include "protocol/messages.h"

namespace corvane::streams {

// Display window ids have the top bit set (0x80000000 + n; 0x80000063 is all
// displays together).
inline constexpr std::uint32_t kDisplayBit = 0x80000000u;
inline bool IsDisplay(std::uint32_t windowID) { return (windowID & kDisplayBit) != 0; }

inline constexpr int kDefaultFps = 30;
inline constexpr int kMaxFps = 60;
inline constexpr int kDefaultWidth = 1920;
inline constexpr int kDefaultQuality = 75;
inline constexpr int kMaxQuality = 100;
// The largest picture side a window system has (X11 coordinates are 16-bit):
// larger widths and fit sizes mean the same as this one.
inline constexpr int kMaxSide = 32767;

// "h264" 2, "hevc" 4, "hevc444" 5; anything else 0 (the capturer's own choice).
std::uint8_t CodecOf(std::string_view codec);

// The request's options: a frame rate of 0 or less is 30 and at most 60, a
// width of 0 or less is 1920, a quality of 0 or less is 75 and at most 100;
// the fit sizes (displays only) and widths never leave 0..kMaxSide.
platform::StreamOptions RequestOptions(const protocol::StartWindowStreamRequest& r);
// The width cap of the adaptive controller: 0 (none) for 0 or less.
int WidthCap(std::int64_t maxWidth);

// 64-bit FNV-1a.
std::uint64_t Fnv1a64(std::span<const std::uint8_t> data);

}  // namespace corvane::streams
