#include "util/base64.h"

#include <array>
#include <bit>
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

// The decoding tables: the digit at position k of a group, already shifted
// to where its bits land in the group's three bytes (first byte lowest);
// a character outside the alphabet gives kBadDigit.
constexpr std::uint32_t kBadDigit = 1u << 24;
constexpr std::array<std::uint32_t, 256> makeDecode(int k) {
  std::array<std::uint32_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const int d = kReverse[c];
    if (d < 0) {
      t[c] = kBadDigit;
      continue;
    }
    const auto u = static_cast<std::uint32_t>(d);
    switch (k) {
      case 0:
        t[c] = u << 2;
        break;
      case 1:
        t[c] = (u >> 4) | ((u & 15) << 12);
        break;
      case 2:
        t[c] = ((u >> 2) << 8) | ((u & 3) << 22);
        break;
      default:
        t[c] = u << 16;
        break;
    }
  }
  return t;
}
constexpr auto kDec0 = makeDecode(0);
constexpr auto kDec1 = makeDecode(1);
constexpr auto kDec2 = makeDecode(2);
constexpr auto kDec3 = makeDecode(3);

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
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t last = text.size() - 4;
  // Every group but the last: four table lookups give the three bytes in
  // place (little-endian), and a bad character sets a bit that no byte
  // uses; the verdict is taken once at the end. The groups before the last
  // two store four bytes, the fourth overwritten by the next group.
  std::uint32_t bad = 0;
  std::size_t i = 0;
  for (; std::endian::native == std::endian::little && i + 8 <= last; i += 4, o += 3) {
    const std::uint32_t v = kDec0[in[i]] | kDec1[in[i + 1]] | kDec2[in[i + 2]] | kDec3[in[i + 3]];
    bad |= v;
    std::memcpy(o, &v, 4);
  }
  for (; i < last; i += 4, o += 3) {
    const std::uint32_t v = kDec0[in[i]] | kDec1[in[i + 1]] | kDec2[in[i + 2]] | kDec3[in[i + 3]];
    bad |= v;
    o[0] = static_cast<std::uint8_t>(v);
    o[1] = static_cast<std::uint8_t>(v >> 8);
    o[2] = static_cast<std::uint8_t>(v >> 16);
  }
  if (bad & kBadDigit) return std::nullopt;
  // The last group: 4 - pad digits, then the padding.
  auto digit = [&](std::size_t k) { return kReverse[in[k]]; };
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
