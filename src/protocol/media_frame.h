// The binary media frame: a 29-byte big-endian header behind the magic
// "CVVF", then the encoded data. Used for video pictures and audio packets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/records.h"
#include "util/error.h"

namespace corvane::protocol {

inline constexpr std::size_t kMediaFrameHeaderSize = 29;
inline constexpr std::array<std::uint8_t, 4> kMediaFrameMagic = {'C', 'V', 'V', 'F'};

// Writes the header of f into out (exactly kMediaFrameHeaderSize bytes).
void EncodeMediaFrameHeader(const VideoFrame& f,
                            std::span<std::uint8_t, kMediaFrameHeaderSize> out);

// One buffer holding the header and the data, ready to send as one message.
Bytes EncodeMediaFrame(const VideoFrame& f);

// Reads a frame back (the client side, and tests). Fails on a short buffer or
// a wrong magic; the data is everything after the header.
Result<VideoFrame> DecodeMediaFrame(std::span<const std::uint8_t> message);

}  // namespace corvane::protocol
