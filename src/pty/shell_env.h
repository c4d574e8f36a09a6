// What a terminal runs when the client names nothing, and the environment of
// every terminal process: the service's own, with the per-user folders of
// command-line coding tools in front of PATH and a colour terminal declared.
//
// shell_env.cpp defines these for POSIX systems; on Windows
// shell_env_win_host.cpp does, by the rules of shell_env_win.h (names
// without case, ";" lists, PATHEXT, the Windows tool folders), and
// ChooseUserShell, a POSIX login-shell choice, is not defined.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::pty {

struct ShellCommand {
  std::string program;
  std::vector<std::string> args;
};

// The default shell as a login shell: $SHELL, else the user's login shell,
// else /bin/bash, else /bin/sh (each taken only if it can be executed).
ShellCommand DefaultUserShellArgs();
// The same choice from given facts.
ShellCommand ChooseUserShell(std::string_view shellVar, std::string_view loginShell,
                             const std::function<bool(const std::string&)>& executable);

// The per-user tool folders under `home`, in the order they go in front of
// PATH, whether they exist or not. `npmPrefix` is the npm global prefix
// (empty when unknown); its bin folder is one of them.
std::vector<std::string> ToolFolders(const std::string& home, const std::string& npmPrefix);

// The npm global prefix as npm would use it: $NPM_CONFIG_PREFIX (any case
// of the name), else the "prefix" line of ~/.npmrc; empty when neither says.
std::string NpmPrefix(const std::vector<std::string>& env, const std::string& home);

// The search path of a host environment that has none, or an empty one.
inline constexpr char kDefaultSearchPath[] = "/usr/local/bin:/usr/bin:/bin";

// The terminal environment made from `hostEnv` (name=value; entries without
// "=" are dropped, a later entry replaces an earlier one): the existing
// folders of ToolFolders in front of PATH (kDefaultSearchPath when it is
// missing or empty), no folder twice; TERM and COLORTERM set; CORVANE_PIN
// never carried. Sorted by byte order.
std::vector<std::string> EnrichEnv(const std::vector<std::string>& hostEnv, const std::string& home,
                                   const std::function<bool(const std::string&)>& isDir);
// EnrichEnv of this process's environment and home folder.
std::vector<std::string> EnrichedEnv();

// The value of `name` in a name=value list (the last entry wins); empty if absent.
std::string EnvValue(const std::vector<std::string>& env, std::string_view name);

// `program` when it holds a "/", else the first executable file of that name
// in the folders of `pathValue`; empty when none is found.
std::string FindOnPath(const std::string& program, std::string_view pathValue,
                       const std::function<bool(const std::string&)>& executable);

}  // namespace corvane::pty
