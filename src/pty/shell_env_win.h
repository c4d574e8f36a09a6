// The Windows rules of a terminal's start: how a program is found (the
// search path with the executable extensions), how a command line is
// written so that the program's own parsing gives back its arguments, the
// UTF-16 environment block, the default shell and the terminal environment.
//
// Everything here is plain text work without system calls, so it builds and
// is tested on every system; the Windows backend (backend_conpty.cpp) and
// the Windows definitions of shell_env.h (shell_env_win_host.cpp) use it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pty/shell_env.h"
#include "util/error.h"

namespace corvane::pty::win {

// The extensions tried when a program is named without one, when PATHEXT
// is empty.
inline constexpr std::string_view kDefaultPathExt = ".com;.exe;.bat;.cmd";

// UTF-8 to UTF-16: characters above U+FFFF become surrogate pairs, every
// byte that is not part of a valid sequence becomes U+FFFD.
std::u16string ToUTF16(std::string_view s);
// The same, refusing a text that holds a NUL character (a command line or
// a folder name handed to the system ends at the first one).
Result<std::u16string> ToUTF16NoNul(std::string_view s);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string ToUTF8(std::u16string_view s);

// Case-insensitive (ASCII) equality, as Windows compares variable names.
bool EqualFold(std::string_view a, std::string_view b);

// The value of `name` in a name=value list, the name compared without case
// (the last entry wins); empty if absent.
std::string EnvValueFold(const std::vector<std::string>& env, std::string_view name);

// The extensions of a PATHEXT value, lower case, each with its leading dot;
// kDefaultPathExt's when the value holds none.
std::vector<std::string> PathExtensions(std::string_view pathExt);

// The file a program name stands for: a name holding a folder separator or
// a drive colon is tried where it points, any other in each folder of
// `pathValue` (";"-separated, quotes around a folder allowed, empty entries
// skipped: never the current folder). In each place the name itself is
// taken when it already ends in an extension and `isFile` says it exists,
// else the name with each extension of `pathExt` in turn. Empty when
// nothing is found.
std::string FindExecutable(std::string_view program, std::string_view pathValue,
                           std::string_view pathExt,
                           const std::function<bool(const std::string&)>& isFile);

// The command line for `program` and `args`, written so that
// CommandLineToArgvW gives them back.
std::string ComposeCommandLine(std::string_view program, const std::vector<std::string>& args);

// The environment block handed to CreateProcessW: the entries that are
// neither empty nor hold a NUL, ordered by their upper-cased names, each
// followed by a 16-bit zero, and one more zero at the end.
std::u16string EncodeUTF16EnvBlock(const std::vector<std::string>& env);

// The per-user folders of command-line coding tools that go in front of the
// search path, in order, whether they exist or not. The folders under the
// home folder are left out when it is unknown (a relative folder on the
// search path would make the working folder decide what runs).
std::vector<std::string> ToolDirs(std::string_view home, std::string_view appData,
                                  std::string_view localAppData);

// The terminal environment made from `hostEnv`: ToolDirs (from `home` and
// the list's APPDATA and LOCALAPPDATA) in front of the search path, kept
// under the spelling the list uses for it (Path, PATH, ...); TERM and
// COLORTERM set; CORVANE_PIN never carried. Entries without "=" are
// dropped; a later entry replaces an earlier one whose name differs at most
// in case (the system treats them as one), under the later spelling. Sorted
// by byte order.
std::vector<std::string> EnrichEnv(const std::vector<std::string>& hostEnv, std::string_view home);

// The default shell: pwsh.exe, then powershell.exe, found by `find` (full
// path, empty when absent), each with "-NoLogo"; else `comspec` without
// arguments, else "cmd.exe".
ShellCommand ChooseShell(const std::function<std::string(std::string_view)>& find,
                         std::string_view comspec);

}  // namespace corvane::pty::win
