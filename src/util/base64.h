// Standard base64 with padding (RFC 4648 section 4), the only form on the wire.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::util {

std::string Base64Encode(std::span<const std::uint8_t> data);
// Appends the encoding of `data` to `out` (no intermediate string).
void AppendBase64(std::string& out, std::span<const std::uint8_t> data);
inline std::string Base64Encode(std::string_view s) {
  return Base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// Strict decoding: padding required, no white space, no URL alphabet, and
// the unused low bits of the last character must be zero. nullopt on any fault.
std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view text);

}  // namespace corvane::util
