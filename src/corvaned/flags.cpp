#include "corvaned/flags.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <variant>

#include "util/quote.h"
#include "util/text.h"
#include "util/wipe.h"

namespace corvane::corvaned {
namespace {

// ---- Go's strconv, as far as the flag texts need it ----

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
  bool secret = false;  // its value is wiped from argv after parsing
};

// Kept in Go's listing order (sorted by name), which is also the order of
// the usage text.
const std::array<FlagDef, 12>& Flags() {
  static const std::array<FlagDef, 12> kFlags = {{
      {"clipboard", &Options::clipboard,
       "Share this computer's clipboard text with connected devices"},
      {"config-dir", &Options::config_dir, "Custom configuration & key directory"},
      {"listen", &Options::listen,
       "Explicit listen address (default :<port>, dual-stack IPv4/IPv6)"},
      {"no-advertise", &Options::no_advertise, "Disable LAN UDP discovery beacons"},
      {"pin", &Options::pin,
       "Also let in devices off your Tailscale account with this fixed pairing code", true},
      {"pin-file", &Options::pin_file,
       "A file holding the fixed pairing code (white space around it ignored), which keeps the "
       "code out of the process list; -pin wins over it, and either over $CORVANE_PIN"},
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
          if (!v.empty()) def = " (default " + util::Quote(v) + ")";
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

constexpr char kWipedByte = '*';

// Where a secret flag's value sits in the arguments: from byte `offset` of
// argument `arg` to its end.
struct SecretValue {
  std::size_t arg;
  std::size_t offset;
};

ParsedFlags Failed(std::ostream& diag, const std::string& msg) {
  diag << msg << '\n' << Usage();
  return ParsedFlags{.outcome = ParseOutcome::kError, .options = {}, .exit_status = 2};
}

// Parses like ParseFlags and notes where the values of secret flags are,
// including those seen before an error.
ParsedFlags parseArgs(std::span<const std::string> args, std::ostream& diag,
                      std::vector<SecretValue>& secrets) {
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
    if (std::ranges::find(o.given, f->name) == o.given.end()) o.given.emplace_back(f->name);
    if (IsBool(*f)) {
      if (auto err = SetValue(o, *f, value.value_or("true"))) {
        return Failed(diag, fmt::format("invalid boolean value {} for -{}: {}", util::Quote(*value),
                                        name, *err));
      }
      continue;
    }
    if (value) {
      if (f->secret) secrets.push_back({i - 1, s.size() - value->size()});
    } else if (i < args.size()) {
      if (f->secret) secrets.push_back({i, 0});
      value = args[i++];
    }
    if (!value) return Failed(diag, fmt::format("flag needs an argument: -{}", name));
    if (auto err = SetValue(o, *f, *value)) {
      return Failed(
          diag, fmt::format("invalid value {} for flag -{}: {}", util::Quote(*value), name, *err));
    }
  }
  o.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return res;
}

}  // namespace

bool Options::Given(std::string_view name) const {
  return std::ranges::find(given, name) != given.end();
}

std::string Usage() {
  std::string out = "Usage of corvaned:\n";
  for (const FlagDef& f : Flags()) out += DefaultsEntry(f);
  return out;
}

ParsedFlags ParseFlags(std::span<const std::string> args, std::ostream& diag) {
  std::vector<SecretValue> secrets;
  return parseArgs(args, diag, secrets);
}

ParsedFlags ParseFlags(int argc, char** argv, std::ostream& diag) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::vector<SecretValue> secrets;
  ParsedFlags res = parseArgs(args, diag, secrets);
  for (const SecretValue& v : secrets) {
    // The same length, so the arguments around it keep their place in
    // /proc/PID/cmdline.
    char* arg = argv[v.arg + 1];
    std::fill(arg + v.offset, arg + args[v.arg].size(), kWipedByte);
  }
  for (std::string& a : args) util::WipeString(a);  // the parser's copies hold it too
  return res;
}

std::vector<std::string> SplitICEURLs(std::string_view stun) {
  std::vector<std::string> urls;
  while (true) {
    std::size_t comma = stun.find(',');
    std::string_view piece = util::TrimSpace(stun.substr(0, comma));
    if (!piece.empty()) urls.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    stun.remove_prefix(comma + 1);
  }
  return urls;
}

}  // namespace corvane::corvaned
