// Text helpers shared by the command line, the HTTP routes and the protocol.
#pragma once

#include <string_view>

namespace corvane::util {

// Removes Unicode white space (the characters of Go's unicode.IsSpace:
// ASCII space, \t \n \v \f \r, U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000) from both ends of UTF-8 text.
// Invalid bytes are kept.
std::string_view TrimSpace(std::string_view s);

}  // namespace corvane::util
