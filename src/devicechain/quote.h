// Double-quoted, escaped rendering of a value inside an error text, in the
// form the other parties of the account print (Go's %q for strings).
#pragma once

#include <string>
#include <string_view>

namespace corvane::devicechain {

// Escapes the quote, the backslash, control characters (\n, \t, ... or
// \xNN), bytes of invalid UTF-8 (\xNN) and the common invisible or
// separating code points (\uNNNN); other characters are kept as they are.
std::string quote(std::string_view s);

}  // namespace corvane::devicechain
