// Go's %q for strings, and the bounded form for text that nobody vouched for
// (device names and IDs from a hello that is not yet authenticated).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::util {

// strconv.Quote: double quotes around the text; the quote, the backslash,
// control and other non-printable characters (\n, \x01, \u2028, ...) and
// bytes of invalid UTF-8 (\xff) escaped; printable Unicode kept as it is.
// Unassigned code points count as printable (Go escapes them).
std::string Quote(std::string_view s);

// Quote of at most the first `maxBytes` bytes of `text`, cut back to a
// character boundary so no character is split. A cut text is followed by
// `... (N bytes)` with the length of the whole input, outside the quotes,
// where no input can forge it. The result never holds a raw control
// character, so it cannot start a new log line or steer a terminal.
std::string QuoteUntrusted(std::string_view text, std::size_t maxBytes = 48);

}  // namespace corvane::util
