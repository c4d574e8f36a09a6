/*
 * Turns plain strings into what a process start on Windows needs: the file a program name stands
 * for, its command line, its environment block, and a terminal's environment and shell. Folder
 * lists and PATHEXT values go through one quote-aware splitter, and variable names are matched by
 * ASCII case folding while keeping their spelling in the results. EnrichEnv reduces a host list to
 * one entry per name, puts the ToolDirs folders before the search path and returns name=value
 * text, the form EncodeUTF16EnvBlock takes. File checks and the shell lookup come in as callbacks,
 * and no state is kept between calls.
 */
#include "pty/shell_env_win.h"

#include <algorithm>
#include <initializer_list>
#include <map>

#include "util/utf8.h"

namespace corvane::pty::win {

namespace {

// Bytes outside a to z pass unchanged, so multi-byte UTF-8 characters stay intact and the result
// does not depend on the locale.
char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The name of a name=value entry. A leading "=" belongs to the name: the
// system keeps the current folder of each drive as "=C:=C:\...".
std::string_view entryName(std::string_view e) {
  // For "=C:=C:\x" the search starts at index 1 and gives "=C:"; from index 0 the name would be
  // empty. An entry without a separator comes back whole, which callers detect by comparing sizes.
  const auto eq = e.find('=', e.starts_with('=') ? 1 : 0);
  return eq == std::string_view::npos ? e : e.substr(0, eq);
}

std::string joinWin(std::string_view base, std::initializer_list<const char*> elems) {
  std::string out(base);
  for (const char* e : elems) {
    // A base that already ends in a separator gets no second one: "C:\" and "go" give "C:\go".
    if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
    out += e;
  }
  return out;
}

// The folders of a search path value; a folder may be quoted, and a quoted
// one may hold ";".
std::vector<std::string> splitList(std::string_view v) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  // Quotes switch the state and are dropped, so "C:\a;b";D:\c gives C:\a;b and D:\c. Empty pieces
  // are kept, and an empty value gives one empty piece, so callers must skip them.
  for (char c : v) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(std::move(cur));
  return out;
}

bool hasExtension(std::string_view file) {
  // The last of these characters decides: in C:\v1.2\tool it is a backslash, so the folder's dot
  // does not count as an extension.
  const auto i = file.find_last_of(".\\/:");
  return i != std::string_view::npos && file[i] == '.';
}

}  // namespace

std::u16string ToUTF16(std::string_view s) { return util::Utf8ToUtf16(s); }

Result<std::u16string> ToUTF16NoNul(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) {
    return Fail("invalid argument: the text holds a NUL character");
  }
  return ToUTF16(s);
}

std::string ToUTF8(std::u16string_view s) { return util::Utf16ToUtf8(s); }

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lowerAscii(x) == lowerAscii(y);
         });
}

std::string EnvValueFold(const std::vector<std::string>& env, std::string_view name) {
  std::string value;
  for (const auto& e : env) {
    const auto n = entryName(e);
    // The size test passes over entries without "=" and keeps the offset past the separator in
    // range. The loop runs on after a match, so a later entry wins even when its value is empty.
    if (n.size() < e.size() && EqualFold(n, name)) value = e.substr(n.size() + 1);
  }
  return value;
}

std::vector<std::string> PathExtensions(std::string_view pathExt) {
  std::vector<std::string> out;
  for (auto& e : splitList(pathExt)) {
    if (e.empty()) continue;
    std::transform(e.begin(), e.end(), e.begin(), lowerAscii);
    if (e.front() != '.') e.insert(e.begin(), '.');
    out.push_back(std::move(e));
  }
  // A value such as ";;" ends here with nothing and takes the defaults. The comparison with the
  // default keeps the recursion to one step.
  if (out.empty() && pathExt != kDefaultPathExt) return PathExtensions(kDefaultPathExt);
  return out;
}

std::string FindExecutable(std::string_view program, std::string_view pathValue,
                           std::string_view pathExt,
                           const std::function<bool(const std::string&)>& isFile) {
  if (program.empty()) return {};
  const auto exts = PathExtensions(pathExt);
  auto tryFile = [&](const std::string& file) -> std::string {
    // A name with an extension is taken as it is first; "x.cmd.exe" style
    // names still get the extensions tried after it.
    if (hasExtension(file) && isFile(file)) return file;
    // The order of the extensions decides between files in one folder: with the defaults, tool.exe
    // is found before tool.cmd.
    for (const auto& e : exts) {
      if (isFile(file + e)) return file + e;
    }
    return {};
  };
  if (program.find_first_of("\\/:") != std::string_view::npos) {
    return tryFile(std::string(program));
  }
  // Folder order outranks extension order: tool.cmd in the first folder wins over tool.exe in the
  // second, because each folder is tried with all extensions before the next.
  for (const auto& dir : splitList(pathValue)) {
    if (dir.empty()) continue;
    std::string found = tryFile(joinWin(dir, {std::string(program).c_str()}));
    if (!found.empty()) return found;
  }
  return {};
}

std::string ComposeCommandLine(std::string_view program, const std::vector<std::string>& args) {
  std::string out;
  const bool quoteProgram = program.empty() || program.front() == '"' ||
                            std::any_of(program.begin(), program.end(), [](char c) {
                              return static_cast<unsigned char>(c) <= ' ';
                            });
  if (quoteProgram) {
    out += '"';
    // The first item of a command line is parsed without backslash escapes and a quote simply ends
    // it, so quotes in the name are dropped, not escaped.
    for (char c : program) {
      if (c != '"') out += c;
    }
    out += '"';
  } else {
    out += program;
  }
  for (const auto& a : args) {
    out += ' ';
    // Without the pair of quotes an empty argument would vanish and the later ones would move up
    // by one.
    if (a.empty()) {
      out += "\"\"";
      continue;
    }
    const bool space = a.find_first_of(" \t") != std::string::npos;
    const bool special = a.find_first_of("\"\\") != std::string::npos;
    if (!space && !special) {
      out += a;
      continue;
    }
    if (space) out += '"';
    // Counts the backslashes just written. At a quote, that many again plus one are added: one
    // backslash and a quote become three backslashes and a quote, which parse back to the original
    // two characters.
    std::size_t slashes = 0;
    for (char c : a) {
      if (c == '\\') {
        ++slashes;
      } else {
        // Backslashes are literal unless a double quote follows them.
        if (c == '"') out.append(slashes + 1, '\\');
        slashes = 0;
      }
      out += c;
    }
    if (space) {
      // The closing quote must not be taken as an escaped one.
      out.append(slashes, '\\');
      out += '"';
    }
  }
  return out;
}

std::u16string EncodeUTF16EnvBlock(const std::vector<std::string>& env) {
  struct Entry {
    std::string key;  // the upper-cased name
    // Points into the caller's list, which stays unchanged for the whole call.
    const std::string* text;
  };
  std::vector<Entry> entries;
  entries.reserve(env.size());
  for (const auto& e : env) {
    if (e.empty() || e.find('\0') != std::string::npos) continue;
    std::string key(e.substr(0, e.find('=')));
    std::transform(key.begin(), key.end(), key.begin(), upperAscii);
    entries.push_back({std::move(key), &e});
  }
  // Upper case matters for the order: "ab" goes before "A_B" because B is below the underscore,
  // while a lower-case b is above it. Entries with equal keys, such as the per-drive ones with
  // their empty key, keep their given order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::u16string block;
  for (const auto& e : entries) {
    block += ToUTF16(*e.text);
    block += u'\0';
  }
  block += u'\0';
  return block;
}

std::vector<std::string> ToolDirs(std::string_view home, std::string_view appData,
                                  std::string_view localAppData) {
  std::vector<std::string> out;
  if (!home.empty()) {
    out.push_back(joinWin(home, {".local", "bin"}));
    out.push_back(joinWin(home, {".claude", "local"}));
    out.push_back(joinWin(home, {".bun", "bin"}));
    out.push_back(joinWin(home, {".cargo", "bin"}));
    out.push_back(joinWin(home, {"go", "bin"}));
    out.push_back(joinWin(home, {".volta", "bin"}));
  }
  if (!appData.empty()) out.push_back(joinWin(appData, {"npm"}));
  if (!localAppData.empty()) {
    out.push_back(joinWin(localAppData, {"Programs", "cursor", "resources", "app", "bin"}));
    out.push_back(joinWin(localAppData, {"Programs", "Microsoft VS Code", "bin"}));
    out.push_back(joinWin(localAppData, {"Programs", "Antigravity", "resources", "app", "bin"}));
    out.push_back(joinWin(localAppData, {"Programs", "Windsurf", "resources", "app", "bin"}));
  }
  return out;
}

std::vector<std::string> EnrichEnv(const std::vector<std::string>& hostEnv, std::string_view home) {
  // Keyed by the upper-cased name: the system does not tell names apart by
  // case, so a later entry replaces an earlier one under its own spelling.
  struct Var {
    std::string name, value;
  };
  std::map<std::string, Var> vars;
  auto key = [](std::string_view name) {
    std::string k(name);
    std::transform(k.begin(), k.end(), k.begin(), upperAscii);
    return k;
  };
  for (const auto& e : hostEnv) {
    const auto name = entryName(e);
    // This also drops "=x", whose only "=" counts as part of the name, so no stored name is empty.
    if (name.size() == e.size()) continue;  // no "="
    vars[key(name)] = Var{std::string(name), e.substr(name.size() + 1)};
  }
  // The service's fixed pairing code never reaches a terminal.
  vars.erase("CORVANE_PIN");

  std::string path;
  for (const auto& d :
       ToolDirs(home, EnvValueFold(hostEnv, "APPDATA"), EnvValueFold(hostEnv, "LOCALAPPDATA"))) {
    if (!path.empty()) path += ';';
    path += d;
  }
  Var& pathVar = vars["PATH"];
  // An empty name means the lookup above has just created the entry; otherwise the host's
  // spelling, such as Path, is kept.
  if (pathVar.name.empty()) pathVar.name = "PATH";
  if (!pathVar.value.empty()) {
    if (!path.empty()) path += ';';
    path += pathVar.value;
  }
  pathVar.value = std::move(path);
  vars["TERM"] = Var{"TERM", "xterm-256color"};
  vars["COLORTERM"] = Var{"COLORTERM", "truecolor"};

  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [k, v] : vars) out.push_back(v.name + "=" + v.value);
  // The map is ordered by upper-cased names, which can differ from the byte order of the real
  // spellings: PROMPT goes before Path here, but after it in the map.
  std::sort(out.begin(), out.end());
  return out;
}

ShellCommand ChooseShell(const std::function<std::string(std::string_view)>& find,
                         std::string_view comspec) {
  for (std::string_view name : {"pwsh.exe", "powershell.exe"}) {
    std::string path = find(name);
    if (!path.empty()) return {std::move(path), {"-NoLogo"}};
  }
  if (!comspec.empty()) return {std::string(comspec), {}};
  return {"cmd.exe", {}};
}

}  // namespace corvane::pty::win
