#include "util/base64.h"

#include <array>
#include <bit>
#include <cstring>
#include <optional>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// Sixteen characters at a time on x86-64 (SSSE3, present on every such
// processor of this century; checked once at run time): the same results
// as the tables above, to the byte.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CORVANE_BASE64_SSSE3 1

bool haveSsse3() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}

// Twelve bytes at a time while sixteen can be read: answers how many bytes
// it encoded (to out, 4/3 as many characters).
__attribute__((target("ssse3"))) std::size_t encodeBulk(const std::uint8_t* in, std::size_t n,
                                                        char* out) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 12, out += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    // Each group of three bytes s0 s1 s2 as the words (s0 s1) and (s1 s2).
    v = _mm_shuffle_epi8(v, _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1));
    // The four 6-bit indices of each group, one per byte.
    const __m128i hi =
        _mm_mulhi_epu16(_mm_and_si128(v, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
    const __m128i lo =
        _mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
    const __m128i idx = _mm_or_si128(hi, lo);
    // Index to character: 0..25 +65, 26..51 +71, 52..61 -4, 62 -19, 63 -16,
    // the offset picked by a table lookup on the index's range.
    __m128i range = _mm_subs_epu8(idx, _mm_set1_epi8(51));
    const __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), idx);
    range = _mm_or_si128(range, _mm_and_si128(upper, _mm_set1_epi8(13)));
    const __m128i offsets =
        _mm_setr_epi8(71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0);
    const __m128i chars = _mm_add_epi8(_mm_shuffle_epi8(offsets, range), idx);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), chars);
  }
  return i;
}

// Sixteen characters at a time to twelve bytes, each group storing sixteen
// (the last four the next group's), while `n` leaves room for that: answers
// how many characters it decoded, or nullopt when one was outside the
// alphabet.
__attribute__((target("ssse3"))) std::optional<std::size_t> decodeBulk(const char* in,
                                                                       std::size_t n,
                                                                       std::uint8_t* out) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 16, out += 12) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    // Signed compares: bytes from 0x80 up are negative and in no range.
    const __m128i az = _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('A' - 1)),
                                     _mm_cmpgt_epi8(_mm_set1_epi8('Z' + 1), c));
    const __m128i lz = _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('a' - 1)),
                                     _mm_cmpgt_epi8(_mm_set1_epi8('z' + 1), c));
    const __m128i dg = _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('0' - 1)),
                                     _mm_cmpgt_epi8(_mm_set1_epi8('9' + 1), c));
    const __m128i plus = _mm_cmpeq_epi8(c, _mm_set1_epi8('+'));
    const __m128i slash = _mm_cmpeq_epi8(c, _mm_set1_epi8('/'));
    const __m128i valid =
        _mm_or_si128(_mm_or_si128(az, lz), _mm_or_si128(dg, _mm_or_si128(plus, slash)));
    if (_mm_movemask_epi8(valid) != 0xFFFF) return std::nullopt;
    __m128i shift = _mm_and_si128(az, _mm_set1_epi8(-65));
    shift = _mm_or_si128(shift, _mm_and_si128(lz, _mm_set1_epi8(-71)));
    shift = _mm_or_si128(shift, _mm_and_si128(dg, _mm_set1_epi8(4)));
    shift = _mm_or_si128(shift, _mm_and_si128(plus, _mm_set1_epi8(19)));
    shift = _mm_or_si128(shift, _mm_and_si128(slash, _mm_set1_epi8(16)));
    const __m128i digits = _mm_add_epi8(c, shift);
    // a b c d (6 bits each) to the 24-bit a<<18 | b<<12 | c<<6 | d, then its
    // three bytes high first.
    const __m128i pairs = _mm_maddubs_epi16(digits, _mm_set1_epi32(0x01400140));
    const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    const __m128i bytes = _mm_shuffle_epi8(
        groups, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
  }
  return i;
}
#endif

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
#ifdef CORVANE_BASE64_SSSE3
  if (haveSsse3()) {
    i = encodeBulk(p, data.size(), o);
    o += i / 3 * 4;
  }
#endif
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
#ifdef CORVANE_BASE64_SSSE3
  if (haveSsse3()) {
    const std::optional<std::size_t> done = decodeBulk(text.data(), text.size(), o);
    if (!done) return std::nullopt;
    i = *done;
    o += i / 4 * 3;
  }
#endif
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
