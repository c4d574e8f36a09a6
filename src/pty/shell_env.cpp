#include "pty/shell_env.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "pty/backend.h"

namespace corvane::pty {

namespace {

namespace fs = std::filesystem;

constexpr char kListSep = ':';

std::string joinPath(const std::string& base, std::initializer_list<const char*> elems) {
  fs::path p(base);
  for (const char* e : elems) p /= e;
  return p.string();
}

bool isDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::string_view trimSpace(std::string_view s) {
  const auto ws = " \t\r\n";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// "~/x" and "$HOME/x" as npm writes them in .npmrc.
std::string expandHome(std::string v, const std::string& home) {
  if (v == "~" || v.starts_with("~/")) return home + v.substr(1);
  if (v.starts_with("$HOME")) return home + v.substr(5);
  if (v.starts_with("${HOME}")) return home + v.substr(7);
  return v;
}

}  // namespace

ShellCommand ChooseUserShell(std::string_view shellVar, std::string_view loginShell,
                             const std::function<bool(const std::string&)>& executable) {
  for (std::string_view cand : {shellVar, loginShell, std::string_view("/bin/bash")}) {
    std::string c(trimSpace(cand));
    if (!c.empty() && executable(c)) return {c, {"-l"}};
  }
  return {"/bin/sh", {"-l"}};
}

ShellCommand DefaultUserShellArgs() {
  const auto env = HostEnvironment();
  return ChooseUserShell(EnvValue(env, "SHELL"), UserLoginShell(), IsExecutableFile);
}

std::vector<std::string> ToolFolders(const std::string& home, const std::string& npmPrefix) {
  std::vector<std::string> out;
  if (!home.empty()) {
    out.push_back(joinPath(home, {".local", "bin"}));
    out.push_back(joinPath(home, {".claude", "local"}));
    out.push_back(joinPath(home, {".bun", "bin"}));
    out.push_back(joinPath(home, {".cargo", "bin"}));
    out.push_back(joinPath(home, {"go", "bin"}));
    out.push_back(joinPath(home, {".volta", "bin"}));
    out.push_back(joinPath(home, {".deno", "bin"}));
  }
  if (!npmPrefix.empty()) out.push_back(joinPath(npmPrefix, {"bin"}));
  if (!home.empty()) out.push_back(joinPath(home, {".npm-global", "bin"}));
  return out;
}

std::string NpmPrefix(const std::vector<std::string>& env, const std::string& home) {
  std::string fromEnv;
  for (const auto& e : env) {
    const auto eq = e.find('=');
    if (eq != std::string::npos &&
        equalsIgnoreCase(std::string_view(e).substr(0, eq), "NPM_CONFIG_PREFIX")) {
      fromEnv = e.substr(eq + 1);
    }
  }
  if (!trimSpace(fromEnv).empty()) return expandHome(std::string(trimSpace(fromEnv)), home);
  if (home.empty()) return {};
  std::ifstream in(fs::path(home) / ".npmrc");
  std::string line, prefix;
  while (std::getline(in, line)) {
    std::string_view l = trimSpace(line);
    if (l.empty() || l.front() == '#' || l.front() == ';') continue;
    const auto eq = l.find('=');
    if (eq == std::string_view::npos || trimSpace(l.substr(0, eq)) != "prefix") continue;
    std::string_view v = trimSpace(l.substr(eq + 1));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
      v = v.substr(1, v.size() - 2);
    }
    prefix = std::string(v);
  }
  return prefix.empty() ? std::string() : expandHome(prefix, home);
}

std::string EnvValue(const std::vector<std::string>& env, std::string_view name) {
  std::string value;
  for (const auto& e : env) {
    if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=') {
      value = e.substr(name.size() + 1);
    }
  }
  return value;
}

std::vector<std::string> EnrichEnv(const std::vector<std::string>& hostEnv, const std::string& home,
                                   const std::function<bool(const std::string&)>& isDir) {
  std::map<std::string, std::string> vars;
  for (const auto& e : hostEnv) {
    const auto eq = e.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    vars[e.substr(0, eq)] = e.substr(eq + 1);
  }
  // The fixed pairing code is the service's secret, never its terminals'.
  vars.erase("CORVANE_PIN");

  std::vector<std::string> path;
  std::set<std::string> seen;
  auto add = [&](const std::string& dir) {
    if (seen.insert(dir).second) path.push_back(dir);
  };
  for (const auto& dir : ToolFolders(home, NpmPrefix(hostEnv, home))) {
    if (isDir(dir)) add(dir);
  }
  // A service started without a search path (env -i, some launchers) still
  // gives its terminals the system's programs.
  std::string old = vars.contains("PATH") ? vars["PATH"] : std::string();
  if (old.empty()) old = kDefaultSearchPath;
  for (std::size_t start = 0; start <= old.size();) {
    auto end = old.find(kListSep, start);
    if (end == std::string::npos) end = old.size();
    if (end > start) add(old.substr(start, end - start));
    start = end + 1;
  }
  std::string joined;
  for (const auto& dir : path) {
    if (!joined.empty()) joined += kListSep;
    joined += dir;
  }
  vars["PATH"] = joined;
  vars["TERM"] = "xterm-256color";
  vars["COLORTERM"] = "truecolor";

  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> EnrichedEnv() {
  return EnrichEnv(HostEnvironment(), UserHomeDir(), isDirectory);
}

std::string FindOnPath(const std::string& program, std::string_view pathValue,
                       const std::function<bool(const std::string&)>& executable) {
  if (program.empty()) return {};
  if (program.find('/') != std::string::npos) return program;
  for (std::size_t start = 0; start <= pathValue.size();) {
    auto end = pathValue.find(kListSep, start);
    if (end == std::string_view::npos) end = pathValue.size();
    // An empty entry is the current folder; a terminal never runs from it
    // by accident.
    if (end > start) {
      std::string cand = (fs::path(pathValue.substr(start, end - start)) / program).string();
      if (executable(cand)) return cand;
    }
    start = end + 1;
  }
  return {};
}

}  // namespace corvane::pty
