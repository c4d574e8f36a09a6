// shell_env.h on Windows, built instead of shell_env.cpp: the Windows rules
// of shell_env_win.h applied to this process's environment and user.
//
// ChooseUserShell (a login shell from $SHELL and the user database) has no
// Windows meaning and is not defined here; win::ChooseShell is the choice.
#include <algorithm>

#include "pty/backend.h"
#include "pty/shell_env.h"
#include "pty/shell_env_win.h"

namespace corvane::pty {

ShellCommand DefaultUserShellArgs() {
  const auto env = HostEnvironment();
  const std::string path = win::EnvValueFold(env, "PATH");
  const std::string pathExt = win::EnvValueFold(env, "PATHEXT");
  return win::ChooseShell(
      [&](std::string_view name) {
        return win::FindExecutable(name, path, pathExt, IsExecutableFile);
      },
      win::EnvValueFold(env, "COMSPEC"));
}

std::vector<std::string> ToolFolders(const std::string& home, const std::string& npmPrefix) {
  const auto env = HostEnvironment();
  auto out = win::ToolDirs(home, win::EnvValueFold(env, "APPDATA"),
                           win::EnvValueFold(env, "LOCALAPPDATA"));
  // npm puts the programs of global packages in the prefix itself here.
  if (!npmPrefix.empty() && std::find(out.begin(), out.end(), npmPrefix) == out.end()) {
    out.push_back(npmPrefix);
  }
  return out;
}

std::string NpmPrefix(const std::vector<std::string>& env, const std::string& /*home*/) {
  return win::EnvValueFold(env, "NPM_CONFIG_PREFIX");
}

std::vector<std::string> EnrichEnv(const std::vector<std::string>& hostEnv, const std::string& home,
                                   const std::function<bool(const std::string&)>& /*isDir*/) {
  return win::EnrichEnv(hostEnv, home);
}

std::vector<std::string> EnrichedEnv() { return win::EnrichEnv(HostEnvironment(), UserHomeDir()); }

std::string EnvValue(const std::vector<std::string>& env, std::string_view name) {
  return win::EnvValueFold(env, name);
}

std::string FindOnPath(const std::string& program, std::string_view pathValue,
                       const std::function<bool(const std::string&)>& executable) {
  return win::FindExecutable(program, pathValue, win::EnvValueFold(HostEnvironment(), "PATHEXT"),
                             executable);
}

}  // namespace corvane::pty
