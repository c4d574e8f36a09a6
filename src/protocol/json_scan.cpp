#include "protocol/json_scan.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "protocol/json.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane::protocol {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether any of the 8 bytes in w ends or interrupts a string's plain run: a
// quote, a backslash or a control character.
bool anyStringStop8(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  auto hasZero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  std::uint64_t hit = (w - kOnes * 0x20) & ~w & kHigh;
  hit |= hasZero(w ^ (kOnes * '"'));
  hit |= hasZero(w ^ (kOnes * '\\'));
  return hit != 0;
}

}  // namespace

std::size_t JsonScanner::SkipSpace(std::size_t pos) const {
  while (pos < s_.size() && isSpace(s_[pos])) ++pos;
  return pos;
}

std::size_t JsonScanner::fail(std::size_t at, std::string_view why) {
  error_ = why;
  errorAt_ = at;
  return 0;
}

std::size_t JsonScanner::SkipValue(std::size_t pos, std::size_t depth) {
  if (pos >= s_.size()) return fail(pos, "unexpected end of JSON input");
  switch (s_[pos]) {
    case '"':
      return skipString(pos);
    case '{':
    case '[':
      return skipContainer(pos, depth);
    case 't':
      return skipLiteral(pos, "true");
    case 'f':
      return skipLiteral(pos, "false");
    case 'n':
      return skipLiteral(pos, "null");
    default:
      if (s_[pos] == '-' || isDigit(s_[pos])) return skipNumber(pos);
      return fail(pos, "syntax error");
  }
}

std::size_t JsonScanner::skipLiteral(std::size_t pos, std::string_view word) {
  if (s_.substr(pos, word.size()) != word) return fail(pos, "syntax error");
  return pos + word.size();
}

std::size_t JsonScanner::skipString(std::size_t pos) {
  std::size_t i = pos + 1;
  for (;;) {
#if defined(__SSE2__)
    // Sixteen at a time (SSE2 is part of x86-64): base64 strings of file
    // and port data are long plain runs.
    while (i + 16 <= s_.size()) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_.data() + i));
      const __m128i stop =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                    _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                       // c <= 0x1f as unsigned: max(c, 0x1f) == 0x1f
                       _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1f)), _mm_set1_epi8(0x1f)));
      const int mask = _mm_movemask_epi8(stop);
      if (mask != 0) {
        i += static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
        break;
      }
      i += 16;
    }
#endif
    while (i + 8 <= s_.size()) {
      std::uint64_t w;
      std::memcpy(&w, s_.data() + i, 8);
      if (anyStringStop8(w)) break;
      i += 8;
    }
    if (i >= s_.size()) return fail(i, "unexpected end of JSON input");
    unsigned char c = static_cast<unsigned char>(s_[i]);
    if (c == '"') return i + 1;
    if (c < 0x20) return fail(i, "illegal control character in string");
    if (c != '\\') {
      ++i;
      continue;
    }
    if (i + 1 >= s_.size()) return fail(i, "unexpected end of JSON input");
    switch (s_[i + 1]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        i += 2;
        break;
      case 'u':
        for (std::size_t k = 2; k < 6; ++k) {
          if (i + k >= s_.size()) return fail(i, "unexpected end of JSON input");
          if (!isHex(s_[i + k])) return fail(i + k, "invalid escape in string");
        }
        i += 6;
        break;
      default:
        return fail(i, "invalid escape in string");
    }
  }
}

std::size_t JsonScanner::skipNumber(std::size_t pos) {
  std::size_t i = pos;
  auto digits = [&] {
    std::size_t start = i;
    while (i < s_.size() && isDigit(s_[i])) ++i;
    return i - start;
  };
  if (s_[i] == '-') ++i;
  if (i < s_.size() && s_[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return fail(i, "syntax error in number");
  }
  if (i < s_.size() && s_[i] == '.') {
    ++i;
    if (digits() == 0) return fail(i, "syntax error in number");
  }
  if (i < s_.size() && (s_[i] == 'e' || s_[i] == 'E')) {
    ++i;
    if (i < s_.size() && (s_[i] == '+' || s_[i] == '-')) ++i;
    if (digits() == 0) return fail(i, "syntax error in number");
  }
  return i;
}

std::size_t JsonScanner::skipContainer(std::size_t pos, std::size_t depth) {
  if (depth >= kJsonMaxDepth) return fail(pos, "exceeded maximum nesting depth");
  const bool object = s_[pos] == '{';
  const char close = object ? '}' : ']';
  std::size_t i = SkipSpace(pos + 1);
  if (i < s_.size() && s_[i] == close) return i + 1;
  for (;;) {
    if (object) {
      if (i >= s_.size() || s_[i] != '"') return fail(i, "expected a member name");
      i = skipString(i);
      if (i == 0) return 0;
      i = SkipSpace(i);
      if (i >= s_.size() || s_[i] != ':') return fail(i, "expected ':' after a member name");
      i = SkipSpace(i + 1);
    }
    i = SkipValue(i, depth + 1);
    if (i == 0) return 0;
    i = SkipSpace(i);
    if (i >= s_.size()) return fail(i, "unexpected end of JSON input");
    if (s_[i] == close) return i + 1;
    if (s_[i] != ',') return fail(i, object ? "expected ',' or '}'" : "expected ',' or ']'");
    i = SkipSpace(i + 1);
  }
}

}  // namespace corvane::protocol
