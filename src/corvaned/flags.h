// The command line of corvaned.
//
// Parsing follows the conventions of Go's `flag` package exactly, texts
// included, because scripts and users already rely on them: one or two
// dashes before a name; a value after "=" or as the next argument; a bool
// flag alone means true and takes a value only after "="; "--" ends the
// flags; parsing stops at the first argument that is not a flag. "-h",
// "-help" and "--help" print the usage and exit 0; an unknown flag or a bad
// value prints the error and the usage and exits 2. All of that text goes to
// one stream (standard error in the program).
//
// The fixed pairing code is a secret, and every local user can read a
// process's arguments: it may also come from a file (-pin-file) or from the
// environment (CORVANE_PIN; see fixed_pin.h), and the argc/argv parser
// overwrites the -pin value in argv once it has read it.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::corvaned {

// Three public STUN servers; an empty -stun keeps the host LAN/tailnet-only.
inline constexpr std::string_view kDefaultSTUN =
    "stun:stun.cloudflare.com:3478,stun:stun.nextcloud.com:3478,stun:stun.sipgate.net:3478";

// The values of the flags, at their defaults until parsed.
struct Options {
  std::int64_t port = 7890;  // Go's int: 64-bit; the server checks the range
  std::string listen;
  std::string pin;
  std::string pin_file;
  std::string config_dir;
  std::string stun{kDefaultSTUN};
  bool no_advertise = false;
  bool tailnet = true;
  std::string tailnet_control;
  std::string wireguard;
  bool clipboard = true;
  bool request_permissions = false;
  // The arguments after the flags (from the first non-flag on, or after
  // "--"); the program ignores them.
  std::vector<std::string> rest;
  // The names (without dashes) of the flags the command line set, each
  // once, in the order first set; an explicitly empty value counts.
  std::vector<std::string> given;

  bool Given(std::string_view name) const;
};

enum class ParseOutcome {
  kRun,    // options are valid; run the service
  kHelp,   // help was asked for and printed; exit 0
  kError,  // the error and the usage were printed; exit 2
};

struct ParsedFlags {
  ParseOutcome outcome = ParseOutcome::kRun;
  Options options;      // meaningful only for kRun
  int exit_status = 0;  // the process status for kHelp (0) and kError (2)
};

// Parses the arguments after the program name. Help and error text is
// written to `diag`; nothing is written for a successful parse.
ParsedFlags ParseFlags(std::span<const std::string> args, std::ostream& diag);

// The same for main's argc/argv (argv[0] is the program and is skipped).
// Afterwards every value of -pin in argv is overwritten with '*' bytes of
// the same length ("-pin=CODE" keeps "-pin="), whatever the outcome, so
// /proc/PID/cmdline no longer shows the code.
ParsedFlags ParseFlags(int argc, char** argv, std::ostream& diag);

// "Usage of corvaned:" and every flag as Go's PrintDefaults lists it.
std::string Usage();

// The ICE server URLs of a -stun value: split at ",", each piece trimmed of
// white space, empty pieces dropped.
std::vector<std::string> SplitICEURLs(std::string_view stun);

}  // namespace corvane::corvaned
