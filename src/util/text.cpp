#include "util/text.h"

#include <array>

namespace corvane::util {

namespace {

// The white space of unicode.IsSpace in UTF-8. Every encoding starts with a
// lead byte, so matching at either end never splits another character.
constexpr std::array<std::string_view, 25> kSpaces = {
    " ",
    "\t",
    "\n",
    "\v",
    "\f",
    "\r",
    "\xC2\x85",
    "\xC2\xA0",
    "\xE1\x9A\x80",
    "\xE2\x80\x80",
    "\xE2\x80\x81",
    "\xE2\x80\x82",
    "\xE2\x80\x83",
    "\xE2\x80\x84",
    "\xE2\x80\x85",
    "\xE2\x80\x86",
    "\xE2\x80\x87",
    "\xE2\x80\x88",
    "\xE2\x80\x89",
    "\xE2\x80\x8A",
    "\xE2\x80\xA8",
    "\xE2\x80\xA9",
    "\xE2\x80\xAF",
    "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

std::size_t spaceAt(std::string_view s, bool front) {
  for (auto sp : kSpaces) {
    if (front ? s.starts_with(sp) : s.ends_with(sp)) return sp.size();
  }
  return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (std::size_t n = spaceAt(s, true)) s.remove_prefix(n);
  while (std::size_t n = spaceAt(s, false)) s.remove_suffix(n);
  return s;
}

}  // namespace corvane::util
