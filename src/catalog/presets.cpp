#include "catalog/presets.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>

#include "pty/backend.h"
#include "pty/shell_env.h"

namespace corvane::catalog {

namespace {

namespace fs = std::filesystem;

std::string join(const std::string& base, std::initializer_list<const char*> elems) {
  fs::path p(base);
  for (const char* e : elems) p /= e;
  return p.string();
}

std::vector<std::string> splitList(std::string_view v) {
  std::vector<std::string> out;
  while (!v.empty()) {
    auto c = v.find(':');
    std::string_view part = v.substr(0, c);
    if (!part.empty()) out.emplace_back(part);
    if (c == std::string_view::npos) break;
    v.remove_prefix(c + 1);
  }
  return out;
}

struct Row {
  const char* id;
  const char* name;
  const char* subtitle;
  std::vector<std::string> bundleIDs;
  std::vector<std::string> altNames;
  std::vector<std::string> macAppPaths;
  std::vector<std::string> linuxBins;
  std::vector<std::string> linuxDesktops;
  std::vector<std::string> cliNames;  // through cliCandidates
};

}  // namespace

HostPaths HostPaths::FromProcess() {
  HostPaths p;
  const auto env = pty::HostEnvironment();
  p.home = pty::UserHomeDir();
  p.pathVar = pty::EnvValue(env, "PATH");
  p.shellVar = pty::EnvValue(env, "SHELL");
  p.loginShell = pty::UserLoginShell();
  p.npmPrefix = pty::NpmPrefix(env, p.home);
  // The desktop-entry folders: the user's data folder first, then the system's.
  std::string dataHome = pty::EnvValue(env, "XDG_DATA_HOME");
  if (dataHome.empty() || !fs::path(dataHome).is_absolute()) {
    dataHome = p.home.empty() ? std::string() : join(p.home, {".local", "share"});
  }
  if (!dataHome.empty()) p.applicationDirs.push_back(join(dataHome, {"applications"}));
  std::string dataDirs = pty::EnvValue(env, "XDG_DATA_DIRS");
  if (dataDirs.empty()) dataDirs = "/usr/local/share:/usr/share";
  for (const auto& d : splitList(dataDirs)) {
    if (fs::path(d).is_absolute()) p.applicationDirs.push_back(join(d, {"applications"}));
  }
  return p;
}

std::vector<std::string> CLIFolders(const HostPaths& paths) {
  std::vector<std::string> out;
  if (!paths.home.empty()) {
    for (auto [a, b] : {std::pair{".local", "bin"},
                        {".claude", "local"},
                        {".bun", "bin"},
                        {".cargo", "bin"},
                        {"go", "bin"},
                        {".opencode", "bin"},
                        {".amp", "bin"},
                        {".factory", "bin"},
                        {".volta", "bin"}}) {
      out.push_back(join(paths.home, {a, b}));
    }
  }
  // The folders terminals put in front of PATH (deno, npm's global prefix).
  for (auto& f : pty::ToolFolders(paths.home, paths.npmPrefix)) {
    if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(std::move(f));
  }
  return out;
}

std::vector<std::string> cliCandidates(const std::vector<std::string>& names,
                                       const HostPaths& paths) {
  const auto folders = CLIFolders(paths);
  std::vector<std::string> out;
  for (const auto& n : names) {
    out.push_back(n);
    for (const auto& f : folders) out.push_back(join(f, {n.c_str()}));
  }
  return out;
}

std::vector<PresetSpec> BuiltinPresets(const HostPaths& paths) {
  // The macOS paths and bundle identifiers are reported or kept for other
  // hosts; this host never resolves them.
  const std::vector<Row> rows = {
      {"claude",
       "Claude",
       "Claude Desktop GUI & Claude Code CLI",
       {"com.anthropic.claudefordesktop"},
       {},
       {"/Applications/Claude.app"},
       {"claude-desktop"},
       {"claude-desktop.desktop", "claude.desktop"},
       {"claude"}},
      {"codex",
       "Codex",
       "OpenAI Codex App GUI & Codex CLI",
       {"com.openai.codex", "com.openai.chat"},
       {"ChatGPT"},
       {"/Applications/Codex.app", "/Applications/ChatGPT.app"},
       {},
       {"codex.desktop"},
       {"codex"}},
      {"cursor",
       "Cursor",
       "Cursor AI editor & cursor-agent CLI",
       {"com.todesktop.230313mzl4w4u92"},
       {},
       {"/Applications/Cursor.app"},
       {"cursor"},
       {"cursor.desktop"},
       {"cursor-agent"}},
      {"antigravity",
       "Antigravity",
       "Google Antigravity Agentic IDE (GUI & agy CLI)",
       {"com.google.antigravity"},
       {},
       {"/Applications/Antigravity.app"},
       {"antigravity"},
       {"antigravity.desktop"},
       {"agy"}},
      {"windsurf",
       "Windsurf",
       "Windsurf / Devin agentic IDE",
       {"com.exafunction.windsurf"},
       {"Devin", "Windsurf - Next"},
       {"/Applications/Windsurf.app", "/Applications/Devin.app"},
       {"windsurf"},
       {"windsurf.desktop"},
       {}},
      {"gemini", "Gemini CLI", "Google Gemini CLI", {}, {}, {}, {}, {}, {"gemini"}},
      {"copilot",
       "VS Code",
       "VS Code with GitHub Copilot agent & Copilot CLI",
       {"com.microsoft.VSCode", "com.microsoft.VSCodeInsiders"},
       {"Code", "Visual Studio Code", "Code - Insiders"},
       {"/Applications/Visual Studio Code.app"},
       {"code", "code-insiders"},
       {"code.desktop", "code-insiders.desktop", "code-oss.desktop"},
       {"copilot"}},
      {"trae",
       "Trae",
       "ByteDance Trae AI IDE",
       {"com.trae.app"},
       {"Trae CN"},
       {"/Applications/Trae.app", "/Applications/Trae CN.app"},
       {"trae"},
       {"trae.desktop"},
       {}},
      {"kiro",
       "Kiro",
       "AWS Kiro agentic IDE & kiro-cli",
       {"dev.kiro.desktop"},
       {},
       {"/Applications/Kiro.app"},
       {"kiro"},
       {"kiro.desktop"},
       {"kiro-cli"}},
      {"qoder",
       "Qoder",
       "Alibaba Qoder agentic IDE",
       {"com.qoder.ide"},
       {},
       {"/Applications/Qoder.app"},
       {"qoder"},
       {"qoder.desktop"},
       {}},
      {"codebuddy",
       "CodeBuddy",
       "Tencent CodeBuddy IDE & CLI",
       {"com.tencent.codebuddy"},
       {"CodeBuddy CN"},
       {"/Applications/CodeBuddy.app"},
       {},
       {"codebuddy.desktop"},
       {"codebuddy"}},
      {"zed",
       "Zed",
       "Zed editor with agent panel",
       {"dev.zed.Zed"},
       {},
       {"/Applications/Zed.app"},
       {"zeditor", "zed", "zed-editor"},
       {"dev.zed.Zed.desktop", "zed.desktop"},
       {}},
      {"warp",
       "Warp",
       "Warp agentic terminal",
       {"dev.warp.Warp-Stable", "dev.warp.Warp"},
       {},
       {"/Applications/Warp.app"},
       {"warp-terminal"},
       {"dev.warp.Warp.desktop", "warp-terminal.desktop"},
       {}},
      {"goose",
       "Goose",
       "Block Goose agent (desktop & CLI)",
       {"com.block.goose"},
       {},
       {"/Applications/Goose.app"},
       {},
       {"goose.desktop"},
       {"goose"}},
      {"opencode", "OpenCode", "OpenCode terminal agent", {}, {}, {}, {}, {}, {"opencode"}},
      {"amp", "Amp", "Sourcegraph Amp CLI", {}, {}, {}, {}, {}, {"amp"}},
      {"qwen", "Qwen Code", "Alibaba Qwen Code CLI", {}, {}, {}, {}, {}, {"qwen"}},
      {"kimi", "Kimi CLI", "Moonshot Kimi CLI", {}, {}, {}, {}, {}, {"kimi"}},
      {"droid", "Droid", "Factory Droid CLI", {}, {}, {}, {}, {}, {"droid"}},
      {"aider", "Aider", "Aider pair programming CLI", {}, {}, {}, {}, {}, {"aider"}},
      {"crush", "Crush", "Charm Crush CLI", {}, {}, {}, {}, {}, {"crush"}},
      {"iflow", "iFlow CLI", "iFlow CLI", {}, {}, {}, {}, {}, {"iflow"}},
  };
  std::vector<PresetSpec> out;
  out.reserve(rows.size() + 1);
  for (const auto& r : rows) {
    PresetSpec p;
    p.ID = r.id;
    p.Name = r.name;
    p.Subtitle = r.subtitle;
    p.Category = std::string(kCategoryAICoding);
    p.BundleIDs = r.bundleIDs;
    p.AltNames = r.altNames;
    p.MacAppPaths = r.macAppPaths;
    p.LinuxBins = r.linuxBins;
    p.LinuxDesktops = r.linuxDesktops;
    p.CLICandidates = cliCandidates(r.cliNames, paths);
    if (p.ID == "claude" && !paths.home.empty()) {
      p.CLICandidates.push_back(join(paths.home, {".claude", "local", "claude"}));
    }
    out.push_back(std::move(p));
  }
  // The plain shell: the user's own, as the terminal's default would pick it.
  PresetSpec shell;
  shell.ID = "shell";
  shell.Name = "System Shell";
  shell.Subtitle = "Persistent Headless Terminal (zsh / bash / PowerShell)";
  shell.Category = std::string(kCategoryTerminal);
  for (const auto& c :
       {paths.shellVar, paths.loginShell, std::string("/bin/bash"), std::string("/bin/sh")}) {
    if (!c.empty()) shell.CLICandidates.push_back(c);
  }
  out.push_back(std::move(shell));
  return out;
}

}  // namespace corvane::catalog
