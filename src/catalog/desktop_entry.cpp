#include "catalog/desktop_entry.h"

namespace corvane::catalog {

namespace {

std::string_view trim(std::string_view s) {
  const auto ws = " \t\r";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The escapes every string value may hold.
std::string unescapeValue(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    switch (char c = v[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        // Left for the Exec quoting rules below.
        out += '\\';
        out += c;
    }
  }
  return out;
}

// One argument with its field codes applied; nothing when it was a code that
// stands for files or URLs (we open none) or for the entry's own icon/name.
std::optional<std::string> expandFieldCodes(const std::string& arg, bool quoted) {
  if (!quoted && arg.size() == 2 && arg[0] == '%' && arg[1] != '%') return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < arg.size(); ++i) {
    if (arg[i] != '%' || i + 1 == arg.size()) {
      out += arg[i];
      continue;
    }
    if (arg[++i] == '%') out += '%';
  }
  return out;
}

std::optional<std::vector<std::string>> splitExec(std::string_view v) {
  std::vector<std::string> args;
  std::string cur;
  bool inArg = false, quoted = false, wasQuoted = false;
  auto flush = [&] {
    if (inArg) {
      if (auto a = expandFieldCodes(cur, wasQuoted)) args.push_back(std::move(*a));
    }
    cur.clear();
    inArg = wasQuoted = false;
  };
  for (std::size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < v.size()) {
        cur += v[++i];
      } else {
        cur += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      flush();
    } else if (c == '"') {
      quoted = wasQuoted = inArg = true;
    } else {
      cur += c;
      inArg = true;
    }
  }
  if (quoted) return std::nullopt;  // an unclosed quote: the line is broken
  flush();
  return args;
}

}  // namespace

std::optional<DesktopExec> ParseDesktopExec(std::string_view text) {
  bool inEntry = false;
  std::optional<std::string> exec;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (!inEntry) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, eq));
    std::string_view value = trim(line.substr(eq + 1));
    if (key == "Hidden" && value == "true") return std::nullopt;
    if (key == "Exec") exec = unescapeValue(value);
  }
  if (!exec) return std::nullopt;
  auto args = splitExec(*exec);
  if (!args || args->empty()) return std::nullopt;
  DesktopExec out;
  out.program = std::move(args->front());
  out.args.assign(args->begin() + 1, args->end());
  if (out.program.empty()) return std::nullopt;
  return out;
}

}  // namespace corvane::catalog
