#include "host/flags.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <variant>

namespace corvane::host {
namespace {

// ---- Go's strconv, as far as the flag texts need it ----

constexpr char kLowerHex[] = "0123456789abcdef";

// One rune of UTF-8; an invalid or truncated sequence yields nullopt and
// covers one byte, as Go's utf8.DecodeRuneInString does.
struct Rune {
  std::optional<char32_t> value;
  std::size_t width = 1;
};

Rune DecodeRune(std::string_view s) {
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t n = 0;
  char32_t r = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return {};
  }
  if (s.size() < n) return {};
  for (std::size_t i = 1; i < n; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {};
    r = (r << 6) | (b & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {};
  return {r, n};
}

// Go's unicode.IsPrint for the code points that matter in practice: the
// controls, the separators other than the space, the format characters,
// private use and the non-characters. Unassigned code points count as
// printable here (Go escapes them; no flag text depends on that).
bool IsPrint(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0xA0) || r == 0xAD) return false;
  struct Range {
    char32_t lo, hi;
  };
  static constexpr Range kNotPrint[] = {
      {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},     {0x70F, 0x70F},
      {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
      {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},   {0xE000, 0xF8FF},
      {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  if ((r & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE and U+xFFFF of every plane
  return std::none_of(std::begin(kNotPrint), std::end(kNotPrint),
                      [r](const Range& g) { return r >= g.lo && r <= g.hi; });
}

void AppendHex(std::string& out, std::uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kLowerHex[(v >> shift) & 0xF];
}

// strconv.Quote: the text of Go's %q verb for a string.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    Rune rn = DecodeRune(s);
    std::string_view raw = s.substr(0, rn.width);
    s.remove_prefix(rn.width);
    if (!rn.value) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(raw[0]), 2);
      continue;
    }
    char32_t r = *rn.value;
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (IsPrint(r)) {
      out += raw;
    } else if (r == '\a') {
      out += "\\a";
    } else if (r == '\b') {
      out += "\\b";
    } else if (r == '\f') {
      out += "\\f";
    } else if (r == '\n') {
      out += "\\n";
    } else if (r == '\r') {
      out += "\\r";
    } else if (r == '\t') {
      out += "\\t";
    } else if (r == '\v') {
      out += "\\v";
    } else if (r < ' ' || r == 0x7F) {
      out += "\\x";
      AppendHex(out, r, 2);
    } else if (r < 0x10000) {
      out += "\\u";
      AppendHex(out, r, 4);
    } else {
      out += "\\U";
      AppendHex(out, r, 8);
    }
  }
  out += '"';
  return out;
}

// The errors of the flag package's value setters.
constexpr std::string_view kErrParse = "parse error";
constexpr std::string_view kErrRange = "value out of range";

// Go's underscoreOK: underscores only between digits or after a base prefix.
bool UnderscoreOK(std::string_view s) {
  char saw = '^';
  std::size_t i = 0;
  auto lower = [](char c) { return static_cast<char>(c | 0x20); };
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// strconv.ParseUint(s, 0, 64): the base comes from the prefix (0b, 0o, 0x,
// a leading 0 for octal) and underscores may separate digits. Answers the
// value or the error text.
std::variant<std::uint64_t, std::string_view> ParseUint0(std::string_view s) {
  if (s.empty()) return kErrParse;
  const std::string_view s0 = s;
  auto lower = [](char c) { return static_cast<char>(c | 0x20); };
  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2, s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8, s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16, s.remove_prefix(2);
    } else {
      base = 8, s.remove_prefix(1);
    }
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t cutoff = kMax / base + 1;
  std::uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    unsigned d = 0;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = static_cast<unsigned>(lower(c) - 'a') + 10;
    } else {
      return kErrParse;
    }
    if (d >= base) return kErrParse;
    if (n >= cutoff) return kErrRange;
    n *= base;
    std::uint64_t n1 = n + d;
    if (n1 < n) return kErrRange;
    n = n1;
  }
  if (underscores && !UnderscoreOK(s0)) return kErrParse;
  return n;
}

// strconv.ParseInt(s, 0, 64), the parser behind Go's int flags.
std::variant<std::int64_t, std::string_view> ParseInt0(std::string_view s) {
  if (s.empty()) return kErrParse;
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  auto un = ParseUint0(s);
  if (auto* err = std::get_if<std::string_view>(&un)) return *err;
  std::uint64_t v = std::get<std::uint64_t>(un);
  constexpr std::uint64_t kCutoff = std::uint64_t{1} << 63;
  if (!neg && v >= kCutoff) return kErrRange;
  if (neg && v > kCutoff) return kErrRange;
  return neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

// strconv.ParseBool.
std::optional<bool> ParseBool(std::string_view s) {
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse = {"0",     "f",     "F",
                                                             "FALSE", "false", "False"};
  if (std::ranges::find(kTrue, s) != kTrue.end()) return true;
  if (std::ranges::find(kFalse, s) != kFalse.end()) return false;
  return std::nullopt;
}

// ---- the flag table ----

using Target = std::variant<bool Options::*, std::int64_t Options::*, std::string Options::*>;

struct FlagDef {
  std::string_view name;
  Target target;
  std::string_view help;
};

// Kept in Go's listing order (sorted by name), which is also the order of
// the usage text.
const std::array<FlagDef, 11>& Flags() {
  static const std::array<FlagDef, 11> kFlags = {{
      {"clipboard", &Options::clipboard,
       "Share this computer's clipboard text with connected devices"},
      {"config-dir", &Options::config_dir, "Custom configuration & key directory"},
      {"listen", &Options::listen,
       "Explicit listen address (default :<port>, dual-stack IPv4/IPv6)"},
      {"no-advertise", &Options::no_advertise, "Disable LAN UDP discovery beacons"},
      {"pin", &Options::pin,
       "Also let in devices off your Tailscale account with this fixed pairing code"},
      {"port", &Options::port, "TCP listen port for corvaned"},
      {"request-permissions", &Options::request_permissions,
       "Trigger macOS Screen Recording & Accessibility permission prompts on startup"},
      {"stun", &Options::stun, "Comma-separated STUN/TURN URLs (empty for LAN/Tailscale-only)"},
      {"tailnet", &Options::tailnet,
       "Run the built-in Tailscale node: devices on the same Tailscale account connect without "
       "a code"},
      {"tailnet-control", &Options::tailnet_control,
       "Self-hosted control server for -tailnet, such as Headscale (default: Tailscale's own)"},
      {"wireguard", &Options::wireguard,
       "A wg-quick configuration to join (default: wireguard.conf in the config directory, when "
       "there is one); its peers connect without a code"},
  }};
  return kFlags;
}

const FlagDef* FindFlag(std::string_view name) {
  for (const FlagDef& f : Flags()) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

bool IsBool(const FlagDef& f) { return std::holds_alternative<bool Options::*>(f.target); }

// One line pair of PrintDefaults: "  -name type", then the help indented by
// four spaces and a tab, with the default when it is not the zero value.
std::string DefaultsEntry(const FlagDef& f) {
  static const Options kDefaults;
  std::string line = fmt::format("  -{}", f.name);
  std::string def;
  std::visit(
      [&](auto member) {
        using V = std::remove_cvref_t<decltype(kDefaults.*member)>;
        const V& v = kDefaults.*member;
        if constexpr (std::is_same_v<V, bool>) {
          if (v) def = " (default true)";
        } else if constexpr (std::is_same_v<V, std::int64_t>) {
          line += " int";
          if (v != 0) def = fmt::format(" (default {})", v);
        } else {
          line += " string";
          if (!v.empty()) def = " (default " + Quote(v) + ")";
        }
      },
      f.target);
  // Go keeps a one-letter bool flag on one line; no flag here is that short.
  line += line.size() <= 4 ? "\t" : "\n    \t";
  line += f.help;
  line += def;
  line += '\n';
  return line;
}

// Stores `value` into the flag; the error text of Go's setter on failure.
std::optional<std::string_view> SetValue(Options& o, const FlagDef& f, std::string_view value) {
  if (auto* b = std::get_if<bool Options::*>(&f.target)) {
    auto v = ParseBool(value);
    if (!v) return kErrParse;
    o.** b = *v;
  } else if (auto* i = std::get_if<std::int64_t Options::*>(&f.target)) {
    auto v = ParseInt0(value);
    if (auto* err = std::get_if<std::string_view>(&v)) return *err;
    o.** i = std::get<std::int64_t>(v);
  } else {
    o.*std::get<std::string Options::*>(f.target) = std::string(value);
  }
  return std::nullopt;
}

ParsedFlags Failed(std::ostream& diag, const std::string& msg) {
  diag << msg << '\n' << Usage();
  return ParsedFlags{.outcome = ParseOutcome::kError, .options = {}, .exit_status = 2};
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Go's strings.TrimSpace (Unicode white space at both ends).
std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    if (!r.value || !IsSpace(*r.value)) break;
    s.remove_prefix(r.width);
  }
  while (!s.empty()) {
    // Step back to the start of the last rune (at most four bytes).
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    Rune r = DecodeRune(s.substr(start));
    if (!r.value || start + r.width != s.size() || !IsSpace(*r.value)) break;
    s.remove_suffix(r.width);
  }
  return s;
}

}  // namespace

std::string Usage() {
  std::string out = "Usage of corvaned:\n";
  for (const FlagDef& f : Flags()) out += DefaultsEntry(f);
  return out;
}

ParsedFlags ParseFlags(std::span<const std::string> args, std::ostream& diag) {
  ParsedFlags res;
  Options& o = res.options;
  std::size_t i = 0;
  while (i < args.size()) {
    std::string_view s = args[i];
    if (s.size() < 2 || s[0] != '-') break;  // the first non-flag ends the flags
    std::size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the flags and is dropped
        ++i;
        break;
      }
    }
    std::string_view name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Failed(diag, fmt::format("bad flag syntax: {}", s));
    }
    ++i;
    std::optional<std::string_view> value;
    if (auto eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const FlagDef* f = FindFlag(name);
    if (!f) {
      if (name == "help" || name == "h") {
        diag << Usage();
        return ParsedFlags{.outcome = ParseOutcome::kHelp, .options = {}, .exit_status = 0};
      }
      return Failed(diag, fmt::format("flag provided but not defined: -{}", name));
    }
    if (IsBool(*f)) {
      if (auto err = SetValue(o, *f, value.value_or("true"))) {
        return Failed(
            diag, fmt::format("invalid boolean value {} for -{}: {}", Quote(*value), name, *err));
      }
      continue;
    }
    if (!value && i < args.size()) value = args[i++];
    if (!value) return Failed(diag, fmt::format("flag needs an argument: -{}", name));
    if (auto err = SetValue(o, *f, *value)) {
      return Failed(diag,
                    fmt::format("invalid value {} for flag -{}: {}", Quote(*value), name, *err));
    }
  }
  o.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return res;
}

ParsedFlags ParseFlags(int argc, const char* const* argv, std::ostream& diag) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return ParseFlags(args, diag);
}

std::vector<std::string> SplitICEURLs(std::string_view stun) {
  std::vector<std::string> urls;
  while (true) {
    std::size_t comma = stun.find(',');
    std::string_view piece = TrimSpace(stun.substr(0, comma));
    if (!piece.empty()) urls.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    stun.remove_prefix(comma + 1);
  }
  return urls;
}

}  // namespace corvane::host
