// The built-in app presets: coding agents and AI editors, plus the plain
// system shell, each with where its desktop application and its
// command-line tool may live on this host.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane::catalog {

inline constexpr std::string_view kCategoryAICoding = "ai_coding";
inline constexpr std::string_view kCategoryTerminal = "terminal";
inline constexpr std::string_view kCategoryGeneral = "general";

struct PresetSpec {
  std::string ID;
  std::string Name;
  std::string Subtitle;
  std::string Category;
  // macOS bundle identifiers; the first is reported as the entry's bundle_id.
  std::vector<std::string> BundleIDs;
  // Further application names that identify the product's windows.
  std::vector<std::string> AltNames;
  std::vector<std::string> MacAppPaths;
  // Desktop executables looked up on PATH (or absolute), and desktop-entry
  // file names looked up in the applications folders.
  std::vector<std::string> LinuxBins;
  std::vector<std::string> LinuxDesktops;
  std::vector<std::string> WinAppPaths;
  // The command-line tool's candidates in order of preference: bare names
  // (looked up on PATH) or absolute paths.
  std::vector<std::string> CLICandidates;
};

// The facts of this host that the table and its resolution depend on.
struct HostPaths {
  std::string home;
  std::string pathVar;  // the service's PATH
  // Folders holding desktop entries, most preferred first.
  std::vector<std::string> applicationDirs;
  std::string shellVar;    // $SHELL
  std::string loginShell;  // from the user database
  std::string npmPrefix;   // npm's global prefix, empty when unknown

  // Of this process and user: $HOME, $PATH, $XDG_DATA_HOME and $XDG_DATA_DIRS
  // (their defaults ~/.local/share and /usr/local/share:/usr/share), $SHELL.
  static HostPaths FromProcess();
};

// The per-user folders searched for command-line tools, in order, whether
// they exist or not.
std::vector<std::string> CLIFolders(const HostPaths& paths);

// For each name: the bare name, then the name in each of CLIFolders.
std::vector<std::string> cliCandidates(const std::vector<std::string>& names,
                                       const HostPaths& paths);

// The table, with the paths of this user filled in. 23 presets; ids unique.
std::vector<PresetSpec> BuiltinPresets(const HostPaths& paths);

}  // namespace corvane::catalog
