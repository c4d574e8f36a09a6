#include "client/replay_filter.h"

#include <cstddef>

namespace corvane::client {

namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';

// Whether the control sequence ESC [ <body> <final> asks the terminal for an
// answer. `body` holds the parameter and intermediate bytes.
bool csiIsQuery(std::string_view body, char final) {
  const char lead = body.empty() ? '\0' : body.front();
  switch (final) {
    case 'c':  // device attributes, primary, secondary and tertiary
      return true;
    case 'n':  // device status reports: 5 (status), 6 (cursor), ?... (private)
      return body == "5" || body == "6" || lead == '?';
    case 'q':  // terminal name and version
      return lead == '>';
    case 'p':  // mode reports
      return body.ends_with('$');
    case 'x':  // terminal parameters
      return body.empty() || body == "0" || body == "1";
    case 't': {  // window reports (window operations 11 to 21)
      const std::string_view op = body.substr(0, body.find(';'));
      return op == "11" || op == "13" || op == "14" || op == "15" || op == "16" || op == "18" ||
             op == "19" || op == "20" || op == "21";
    }
    default:
      return false;
  }
}

// Where the string sequence starting at `from` (after its introducer) ends:
// the index just past its BEL or ST, or npos when it is cut off.
std::size_t stringEnd(std::string_view s, std::size_t from, bool belEnds) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (belEnds && s[i] == kBel) return i + 1;
    if (s[i] == kEsc && i + 1 < s.size() && s[i + 1] == '\\') return i + 2;
  }
  return std::string_view::npos;
}

}  // namespace

std::string StripTerminalQueries(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t esc = s.find(kEsc, i);
    if (esc == std::string_view::npos || esc + 1 >= s.size()) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, esc - i));
    const char kind = s[esc + 1];
    if (kind == '[') {
      std::size_t j = esc + 2;
      while (j < s.size() && s[j] >= 0x20 && s[j] <= 0x3f) ++j;  // parameters
      while (j < s.size() && s[j] >= 0x20 && s[j] <= 0x2f) ++j;  // intermediates
      if (j >= s.size()) {
        out.append(s.substr(esc));
        break;
      }
      const std::string_view body = s.substr(esc + 2, j - esc - 2);
      if (!csiIsQuery(body, s[j])) out.append(s.substr(esc, j + 1 - esc));
      i = j + 1;
      continue;
    }
    if (kind == ']' || kind == 'P') {
      // OSC ends with BEL or ST; DCS with ST only.
      const std::size_t end = stringEnd(s, esc + 2, kind == ']');
      if (end == std::string_view::npos) {
        out.append(s.substr(esc));
        break;
      }
      std::string_view data = s.substr(esc + 2, end - esc - 2);
      data.remove_suffix(data.ends_with(kBel) ? 1 : 2);
      // OSC colour and clipboard queries end in "?"; DCS "$q" and "+q"
      // ask for settings and capabilities.
      const bool query =
          kind == ']' ? data.ends_with(";?") : data.starts_with("$q") || data.starts_with("+q");
      if (!query) out.append(s.substr(esc, end - esc));
      i = end;
      continue;
    }
    out.push_back(kEsc);
    i = esc + 1;
  }
  return out;
}

}  // namespace corvane::client
