// UTF-8 and UTF-16 conversions with one rule for invalid input.
//
// A UTF-8 character is accepted as Go's utf8.DecodeRune accepts it: overlong
// forms, surrogates (U+D800-U+DFFF) and values above U+10FFFF are invalid.
// An invalid or cut-off sequence reads as U+FFFD of length 1, so a decoder
// moves on by one byte and each bad byte becomes one U+FFFD. In UTF-16 a
// surrogate that is not part of a pair becomes U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::util {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// One decoded character: its code point and its length in bytes.
struct Utf8Char {
  char32_t cp = kReplacementChar;
  std::size_t len = 1;

  // False for an invalid byte. A real U+FFFD in the text is three bytes long
  // and so stays apart from the error.
  constexpr bool valid() const { return cp != kReplacementChar || len != 1; }
};

// Decodes the character that starts at s[i] (i < s.size()).
constexpr Utf8Char DecodeUtf8(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {c, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;  // overlong below U+0800
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;  // overlong below U+10000
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {};
  }
  if (s.size() - i < len) return {};
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return {};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len};
}

// Appends `cp` (at most U+10FFFF) as UTF-8. A surrogate value is written as
// U+FFFD, so the output is always valid UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

// Appends `cp` as UTF-16: one unit, or a surrogate pair above U+FFFF. As
// with AppendUtf8, a value that is not a character is written as U+FFFD.
void AppendUtf16(std::u16string& out, char32_t cp);

// UTF-8 to UTF-16; each invalid byte becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);

// The same for wchar_t text: UTF-16 where wchar_t has 16 bits (Windows),
// UTF-32 elsewhere (there a surrogate or a value above U+10FFFF becomes U+FFFD).
std::wstring Utf8ToWide(std::string_view s);
std::string WideToUtf8(std::wstring_view s);

// ISO 8859-1 text (X11's STRING): every byte is the code point of its value.
std::string Latin1ToUtf8(std::string_view s);

}  // namespace corvane::util
