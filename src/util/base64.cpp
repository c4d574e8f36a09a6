#include "util/base64.h"

#include <array>
#include <cstring>

namespace corvane::util {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> makeReverse() {
  std::array<std::int8_t, 256> r{};
  for (auto& v : r) v = -1;
  for (int i = 0; i < 64; ++i)
    r[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return r;
}
constexpr auto kReverse = makeReverse();

// The two characters of every 12-bit value.
constexpr std::array<char, 8192> makePairs() {
  std::array<char, 8192> t{};
  for (int v = 0; v < 4096; ++v) {
    t[v * 2] = kAlphabet[v >> 6];
    t[v * 2 + 1] = kAlphabet[v & 63];
  }
  return t;
}
constexpr auto kPairs = makePairs();

}  // namespace

// Both directions write into a buffer sized up front: these run over every
// byte of forwarded ports, file transfers and frames in JSON.
void AppendBase64(std::string& out, std::span<const std::uint8_t> data) {
  const std::size_t at = out.size();
  // resize_and_overwrite would skip the zero fill; g++ 12's library lacks it.
  out.resize(at + (data.size() + 2) / 3 * 4);
  char* o = out.data() + at;
  const std::uint8_t* p = data.data();
  std::size_t i = 0;
  // Three bytes are two 12-bit halves, each two characters of the table.
  for (; i + 3 <= data.size(); i += 3, o += 4) {
    const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    std::memcpy(o, &kPairs[(v >> 12) * 2], 2);
    std::memcpy(o + 2, &kPairs[(v & 0xFFF) * 2], 2);
  }
  const std::size_t rest = data.size() - i;
  if (rest == 1) {
    const std::uint32_t v = p[i] << 16;
    o[0] = kAlphabet[(v >> 18) & 63];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = o[3] = '=';
  } else if (rest == 2) {
    const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
    o[0] = kAlphabet[(v >> 18) & 63];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = '=';
  }
}

std::string Base64Encode(std::span<const std::uint8_t> data) {
  std::string out;
  AppendBase64(out, data);
  return out;
}

std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::vector<std::uint8_t>{};
  std::size_t pad = 0;
  if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::uint8_t> out(text.size() / 4 * 3 - pad);
  std::uint8_t* o = out.data();
  auto digit = [&](std::size_t k) { return kReverse[static_cast<unsigned char>(text[k])]; };
  std::size_t last = text.size() - 4;
  for (std::size_t i = 0; i < last; i += 4, o += 3) {
    int a = digit(i), b = digit(i + 1), c = digit(i + 2), d = digit(i + 3);
    if ((a | b | c | d) < 0) return std::nullopt;
    std::uint32_t v = (static_cast<std::uint32_t>(a) << 18) |
                      (static_cast<std::uint32_t>(b) << 12) | (static_cast<std::uint32_t>(c) << 6) |
                      static_cast<std::uint32_t>(d);
    o[0] = static_cast<std::uint8_t>(v >> 16);
    o[1] = static_cast<std::uint8_t>(v >> 8);
    o[2] = static_cast<std::uint8_t>(v);
  }
  // The last group: 4 - pad digits, then the padding.
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    v <<= 6;
    if (k >= 4 - pad) continue;  // text[last + k] is '=' by the choice of pad
    int d = digit(last + k);
    if (d < 0) return std::nullopt;
    v |= static_cast<std::uint32_t>(d);
  }
  // Non-canonical encodings (stray bits under the padding) are refused.
  if (pad == 1 && (v & 0xFF) != 0) return std::nullopt;
  if (pad == 2 && (v & 0xFFFF) != 0) return std::nullopt;
  o[0] = static_cast<std::uint8_t>(v >> 16);
  if (pad < 2) o[1] = static_cast<std::uint8_t>(v >> 8);
  if (pad < 1) o[2] = static_cast<std::uint8_t>(v);
  return out;
}

}  // namespace corvane::util
