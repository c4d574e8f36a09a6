/*
 * Appends JSON text to one growing buffer, and separately re-indents finished compact text.
 * Strings are copied in runs: an eight-byte test skips plain text, then a table lookup settles the
 * byte where it stopped. Numbers are formatted by std::to_chars in stack buffers and then
 * appended. A NaN or an infinity records an error and still emits null, so the failure state has
 * to be checked before the text is used.
 */
#include "protocol/json_out.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "util/base64.h"
#include "util/utf8.h"

namespace corvane::protocol {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// 1: the byte needs attention (escape, or start of a multi-byte sequence).
constexpr std::array<bool, 256> makeSpecial() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = true;
  return t;
}
// Has to flag the same bytes as anySpecial8: a byte missed by the word test would be copied
// without its escape.
constexpr auto kSpecial = makeSpecial();

// Whether any of the 8 bytes in w needs attention (see kSpecial): the usual
// SWAR tests for a byte below 0x20, a high bit, or one of five characters.
bool anySpecial8(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  auto hasZero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  // A borrow can wrongly flag the byte above a real hit, but it cannot start without one. The yes
  // or no is therefore exact while the position is not, which is why String then goes byte by
  // byte.
  std::uint64_t hit = (w & kHigh) | ((w - kOnes * 0x20) & ~w & kHigh);
  for (std::uint64_t c : {'"', '\\', '<', '>', '&'}) hit |= hasZero(w ^ (kOnes * c));
  return hit != 0;
}

void appendIndent(std::string& out, int depth) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

}  // namespace

void JsonOut::Int(std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonOut::Uint(std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonOut::Double(double v) {
  if (!std::isfinite(v)) {
    SetFailed("json: unsupported value: " + std::string(std::isnan(v) ? "NaN" : "Inf"));
    Null();
    return;
  }
  char buf[128];
  double a = std::fabs(v);
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto r = std::to_chars(buf, buf + sizeof buf, v,
                         exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::size_t n = static_cast<std::size_t>(r.ptr - buf);
  // Exponents are written without a leading zero: 1e-07 becomes 1e-7.
  if (exp && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    // Positive exponents start at 21 here, so a leading zero occurs with negative ones alone. In
    // 1e-100 the byte at n - 4 is '-', not 'e', and the text stays as it is.
    buf[n - 2] = buf[n - 1];
    --n;
  }
  out_.append(buf, n);
}

void JsonOut::String(std::string_view s) {
  out_.reserve(out_.size() + s.size() + 2);
  out_.push_back('"');
  // s[start, i) is the run accepted but not yet copied; it is flushed before an escape and at the
  // end.
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i + 8 <= s.size()) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (anySpecial8(w)) break;
      i += 8;
    }
    if (i >= s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (!kSpecial[c]) {
      // The word was flagged for a later byte, or fewer than 8 bytes remain; step over this one
      // and try again.
      ++i;
      continue;
    }
    if (c >= 0x80) {
      // Invalid UTF-8 is written as an escaped U+FFFD, one per bad byte.
      const util::Utf8Char ch = util::DecodeUtf8(s, i);
      const bool lineSep = ch.cp == 0x2028 || ch.cp == 0x2029;
      if (ch.valid() && !lineSep) {
        // Skips the whole sequence, so its continuation bytes are not taken for bad starts.
        i += ch.len;
        continue;
      }
      out_.append(s.substr(start, i - start));
      if (!ch.valid()) {
        out_.append("\\ufffd");
      } else {
        out_.append(ch.cp == 0x2028 ? "\\u2028" : "\\u2029");
      }
      i += ch.len;
      start = i;
      continue;
    }
    out_.append(s.substr(start, i - start));
    switch (c) {
      case '"':
        out_.append("\\\"");
        break;
      case '\\':
        out_.append("\\\\");
        break;
      case '\n':
        out_.append("\\n");
        break;
      case '\r':
        out_.append("\\r");
        break;
      case '\t':
        out_.append("\\t");
        break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out_.append(esc, 6);
      }
    }
    ++i;
    start = i;
  }
  out_.append(s.substr(start));
  out_.push_back('"');
}

void JsonOut::Base64(std::span<const std::uint8_t> bytes) {
  out_.push_back('"');
  util::AppendBase64(out_, bytes);
  out_.push_back('"');
}

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string IndentJson(std::string_view in) {
  std::string out;
  out.reserve(in.size() * 2);
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (inString) {
      out.push_back(c);
      // The escaped character goes along with its backslash, so \" does not end the string.
      if (c == '\\' && i + 1 < in.size()) {
        out.push_back(in[++i]);
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (isJsonSpace(c)) continue;  // insignificant outside strings
    switch (c) {
      case '"':
        inString = true;
        out.push_back(c);
        break;
      case '{':
      case '[': {
        out.push_back(c);
        std::size_t j = i + 1;
        while (j < in.size() && isJsonSpace(in[j])) ++j;
        if (j < in.size() && (in[j] == '}' || in[j] == ']')) {
          out.push_back(in[j]);
          // Jumping to the closing bracket keeps it from reaching the case that lowers depth,
          // which was not raised for this pair.
          i = j;
        } else {
          appendIndent(out, ++depth);
        }
        break;
      }
      case ',':
        out.push_back(c);
        appendIndent(out, depth);
        break;
      case ':':
        out.append(": ");
        break;
      case '}':
      case ']':
        appendIndent(out, --depth);
        out.push_back(c);
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace corvane::protocol
