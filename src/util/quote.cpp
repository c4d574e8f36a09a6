#include "util/quote.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "util/utf8.h"

namespace corvane::util {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// Go's unicode.IsPrint for the code points that matter in practice: the
// controls, the separators other than the space, the format characters,
// private use and the non-characters.
bool IsPrint(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0xA0) || r == 0xAD) return false;
  struct Range {
    char32_t lo, hi;
  };
  static constexpr Range kNotPrint[] = {
      {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},     {0x70F, 0x70F},
      {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
      {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},   {0xE000, 0xF8FF},
      {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  if ((r & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE and U+xFFFF of every plane
  return std::none_of(std::begin(kNotPrint), std::end(kNotPrint),
                      [r](const Range& g) { return r >= g.lo && r <= g.hi; });
}

void AppendHex(std::string& out, std::uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kLowerHex[(v >> shift) & 0xF];
}

void AppendEscaped(std::string& out, char32_t r, std::string_view raw) {
  if (r == '"' || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
  } else if (IsPrint(r)) {
    out += raw;
  } else if (r == '\a') {
    out += "\\a";
  } else if (r == '\b') {
    out += "\\b";
  } else if (r == '\f') {
    out += "\\f";
  } else if (r == '\n') {
    out += "\\n";
  } else if (r == '\r') {
    out += "\\r";
  } else if (r == '\t') {
    out += "\\t";
  } else if (r == '\v') {
    out += "\\v";
  } else if (r < ' ' || r == 0x7F) {
    out += "\\x";
    AppendHex(out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    AppendHex(out, r, 4);
  } else {
    out += "\\U";
    AppendHex(out, r, 8);
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    const Utf8Char rn = DecodeUtf8(s, 0);
    std::string_view raw = s.substr(0, rn.len);
    s.remove_prefix(rn.len);
    if (!rn.valid()) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(raw[0]), 2);
      continue;
    }
    AppendEscaped(out, rn.cp, raw);
  }
  out += '"';
  return out;
}

std::string QuoteUntrusted(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return Quote(text);
  // Cut where the decoder's own steps land, so a character that straddles
  // the limit is dropped whole and invalid bytes count one each.
  std::size_t keep = 0;
  while (keep < text.size()) {
    std::size_t w = DecodeUtf8(text, keep).len;
    if (keep + w > maxBytes) break;
    keep += w;
  }
  return fmt::format("{}... ({} bytes)", Quote(text.substr(0, keep)), text.size());
}

}  // namespace corvane::util
