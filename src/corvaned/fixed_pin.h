// Where the fixed pairing code comes from. The command line is readable by
// every local user, so the code may also be kept in a file or handed over in
// the environment. The first of these that is present wins:
//   -pin CODE, -pin-file PATH, $CORVANE_PIN.
#pragma once

#include <optional>
#include <string>

#include "corvaned/flags.h"
#include "util/error.h"

namespace corvane::corvaned {

inline constexpr const char* kPinEnv = "CORVANE_PIN";

// The variable's value, removed from the environment so that processes
// started later (terminal sessions) do not inherit it; nullopt when unset.
std::optional<std::string> TakeEnv(const char* name);

// The fixed pairing code (empty for none): the -pin value when -pin was
// given, even empty; else, when -pin-file was given, that file's content
// without the white space around it; else `env`, or empty. An unreadable
// pin file, or one holding only white space, is an error: a code the user
// meant to set must not silently turn into "no code".
Result<std::string> ResolveFixedPin(const Options& o, std::optional<std::string> env);

}  // namespace corvane::corvaned
