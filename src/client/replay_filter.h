// A session's history is written to the local terminal again when a device
// attaches. Any query in it (cursor position, device attributes, colour
// queries and the like) would make the local terminal answer as if typed,
// and the answer would reach the program as input long after it stopped
// waiting for one. StripTerminalQueries removes those sequences and leaves
// everything else byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace corvane::client {

std::string StripTerminalQueries(std::string_view history);

}  // namespace corvane::client
