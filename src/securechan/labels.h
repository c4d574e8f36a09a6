// The fixed labels of the key agreement. Clients are built against the same
// values: they are part of the protocol, byte for byte (ASCII, no NUL).
#pragma once

#include <cstdint>
#include <string_view>

namespace corvane::securechan {

// First item of the transcript hash.
inline constexpr std::string_view kTranscriptLabel = "corvane/hs/v1/tx";
// Precedes the two post-quantum texts in the transcript hash (ML-KEM-768).
inline constexpr std::string_view kPQAlgorithmTag = "MLKEM768";
// HKDF info labels of the four channel keys.
inline constexpr std::string_view kStreamLabelC2H = "corvane secure channel c2h v1";
inline constexpr std::string_view kStreamLabelH2C = "corvane secure channel h2c v1";
inline constexpr std::string_view kDatagramLabelC2H = "corvane secure channel c2h datagram v1";
inline constexpr std::string_view kDatagramLabelH2C = "corvane secure channel h2c datagram v1";

// The one error of every failure to open a sealed message or datagram.
inline constexpr char kAuthError[] = "secure channel: message failed authentication";

// Kind byte of a sealed stream message: what the WebSocket frame would have
// been without the channel.
inline constexpr std::uint8_t kKindText = 1;
inline constexpr std::uint8_t kKindBinary = 2;

}  // namespace corvane::securechan
