#include "devicechain/quote.h"

#include <fmt/format.h>

#include <cstdint>

#include "util/utf8.h"

namespace corvane::devicechain {
namespace {

// Code points that are not printed as they are: C1 controls, spaces other
// than U+0020, format characters, separators, private use, non-characters.
bool invisible(char32_t r) {
  struct Range {
    char32_t lo, hi;
  };
  static constexpr Range kRanges[] = {
      {0x80, 0xA0},     {0xAD, 0xAD},       {0x600, 0x605},      {0x61C, 0x61C},   {0x6DD, 0x6DD},
      {0x70F, 0x70F},   {0x1680, 0x1680},   {0x180E, 0x180E},    {0x2000, 0x200F}, {0x2028, 0x202F},
      {0x205F, 0x206F}, {0x3000, 0x3000},   {0xE000, 0xF8FF},    {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB},
      {0xFFFE, 0xFFFF}, {0xE0000, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  for (const auto& range : kRanges) {
    if (r >= range.lo && r <= range.hi) return true;
  }
  return (r & 0xFFFE) == 0xFFFE;
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const util::Utf8Char ch = util::DecodeUtf8(s, i);
    if (!ch.valid()) {
      out += fmt::format("\\x{:02x}", static_cast<std::uint8_t>(s[i]));
      ++i;
      continue;
    }
    const char32_t r = ch.cp;
    const std::size_t n = ch.len;
    switch (r) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (r < 0x20 || r == 0x7F) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
        } else if (r >= 0x80 && invisible(r)) {
          out += r < 0x10000 ? fmt::format("\\u{:04x}", static_cast<unsigned>(r))
                             : fmt::format("\\U{:08x}", static_cast<unsigned>(r));
        } else {
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

}  // namespace corvane::devicechain
