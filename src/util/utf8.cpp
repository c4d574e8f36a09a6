#include "util/utf8.h"

#include <cstdint>

namespace corvane::util {
namespace {

constexpr bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

template <class Out>
void appendUtf16(Out& out, char32_t cp) {
  using Unit = typename Out::value_type;
  if (isSurrogate(cp) || cp > 0x10FFFF) cp = kReplacementChar;
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out += static_cast<Unit>(0xD800 + (cp >> 10));
    out += static_cast<Unit>(0xDC00 + (cp & 0x3FF));
  } else {
    out += static_cast<Unit>(cp);
  }
}

template <class Out>
Out fromUtf8(std::string_view s) {
  Out out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Char ch = DecodeUtf8(s, i);
    if constexpr (sizeof(typename Out::value_type) >= 4) {
      out += static_cast<typename Out::value_type>(ch.cp);
    } else {
      appendUtf16(out, ch.cp);
    }
    i += ch.len;
  }
  return out;
}

// Units are read as unsigned 16-bit values, or as code points where the unit
// type is wider.
template <class Unit>
std::string toUtf8(std::basic_string_view<Unit> s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c;
    if constexpr (sizeof(Unit) == 2) {
      c = static_cast<std::uint16_t>(s[i]);
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size()) {
        const char32_t lo = static_cast<std::uint16_t>(s[i + 1]);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
          ++i;
        }
      }
    } else {
      c = static_cast<char32_t>(static_cast<std::uint32_t>(s[i]));
    }
    AppendUtf8(out, c);
  }
  return out;
}

}  // namespace

std::string Latin1ToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char ch : s) AppendUtf8(out, ch);
  return out;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (isSurrogate(cp) || cp > 0x10FFFF) cp = kReplacementChar;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t cp) { appendUtf16(out, cp); }

std::u16string Utf8ToUtf16(std::string_view s) { return fromUtf8<std::u16string>(s); }

std::string Utf16ToUtf8(std::u16string_view s) { return toUtf8(s); }

std::wstring Utf8ToWide(std::string_view s) { return fromUtf8<std::wstring>(s); }

std::string WideToUtf8(std::wstring_view s) { return toUtf8(s); }

}  // namespace corvane::util
