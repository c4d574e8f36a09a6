// The Windows rules against the system: command lines through the system's
// own parser, the program lookup over real files, and the terminal defaults
// read from this process's environment.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "pty/backend.h"
#include "pty/shell_env.h"
#include "pty/shell_env_win.h"

namespace corvane::pty {
namespace {

namespace fs = std::filesystem;

// Paths compared as the system does: without case, either slash.
bool EqualFoldPath(std::string a, std::string b) {
  // Both strings are taken by value, so the slashes are replaced in copies and the caller's paths
  // stay unchanged.
  std::replace(a.begin(), a.end(), '/', '\\');
  std::replace(b.begin(), b.end(), '/', '\\');
  return win::EqualFold(a, b);
}

std::vector<std::string> systemArgv(const std::string& line) {
  const std::u16string w = win::ToUTF16(line);
  // wchar_t has 16 bits on Windows, so copying unit by unit loses nothing, and characters outside
  // the basic plane keep both of their halves.
  const std::wstring ws(w.begin(), w.end());
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(ws.c_str(), &argc);
  std::vector<std::string> out;
  // A failed parse gives an empty list. It can never equal the expected one, which holds at least
  // the program, so the failure shows up as a mismatch.
  if (argv == nullptr) return out;
  for (int i = 0; i < argc; ++i) {
    // The strings lie in the one block that LocalFree releases below, so they are copied out
    // first.
    const std::wstring a(argv[i]);
    out.push_back(win::ToUTF8(std::u16string(a.begin(), a.end())));
  }
  ::LocalFree(argv);
  return out;
}

TEST(CommandLineWin, TheSystemsParserGivesBackProgramAndArguments) {
  // The system parses the first word by simpler rules than the rest: backslashes do not escape
  // anything there. A space or a tab in the program's name therefore needs plain quotes around it.
  const std::vector<std::string> programs = {"cmd.exe", R"(C:\Program Files\Tool\tool.exe)",
                                             R"(C:\tools\t.exe)", "a\tb.exe"};
  const std::vector<std::vector<std::string>> argLists = {
      {},
      {"/c", "echo hi"},
      {""},
      {"", "", "x"},
      {R"(a"b)"},
      {R"(a\b)"},
      {R"(a\\b)"},
      {R"(a\"b)"},
      {R"(a\\"b)"},
      {R"(a b\)"},
      {R"(a b\\)"},
      {R"(ab\)"},
      {R"(\\server\share\)"},
      {R"(say "hi" now)"},
      {R"(")", R"("")", R"(" ")"},
      {"tab\there", "new\nline"},
      {"\xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80", "caf\xc3\xa9"},
      {R"(C:\Program Files\)", "--flag=a b"},
  };
  for (const auto& p : programs) {
    for (const auto& args : argLists) {
      const std::string line = win::ComposeCommandLine(p, args);
      // The parser returns the program as element 0, so the expected list starts with it.
      std::vector<std::string> want{p};
      want.insert(want.end(), args.begin(), args.end());
      EXPECT_EQ(systemArgv(line), want) << "line: " << line;
    }
  }
}

// A folder of this test's own, removed at the end.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so different tests do not share a folder.
    dir_ = fs::temp_directory_path() /
           (std::string("corvane-pty-win-") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // This clears what an earlier run may have left behind if it stopped before TearDown.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code remove_all does not throw, so a file that is still in use cannot fail the
    // test during cleanup.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Creates missing parent folders too, so "b/tool.exe" works on its own, and answers the full
  // path for later comparison.
  std::string touch(const fs::path& rel) {
    const fs::path p = dir_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return p.string();
  }
  std::string sub(const char* rel) {
    fs::create_directories(dir_ / rel);
    return (dir_ / rel).string();
  }
  fs::path dir_;
};

// Sets a variable of this process for one test and puts it back after.
class ScopedVar {
 public:
  ScopedVar(const wchar_t* name, std::optional<std::wstring> value) : name_(name) {
    // 32768 characters hold the longest value Windows allows, 32767, and its closing null. The
    // answered length does not count the null. For a variable that is not set it is 0, so old_
    // stays empty and the destructor removes the variable again.
    wchar_t buf[32768];
    const DWORD n = ::GetEnvironmentVariableW(name, buf, 32768);
    if (n > 0 && n < 32768) old_ = std::wstring(buf, n);
    ::SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
  }
  ~ScopedVar() { ::SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }

 private:
  // Only the pointer is kept, so the name has to outlive this object, as the string literals used
  // here do.
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

std::wstring wide(const std::string& s) {
  const auto w = win::ToUTF16(s);
  return std::wstring(w.begin(), w.end());
}

using LookupWin = TempDir;

TEST_F(LookupWin, FindOnPathUsesPathextOverRealFiles) {
  const std::string a = sub("a"), b = sub("b");
  touch("b/tool.exe");
  touch("a/tool.bat");
  touch("a/only.cmd");
  touch("b/both.cmd");
  touch("b/both.exe");
  touch("b/noext");
  // This folder lies in a, which is searched before b, so the lookup has to step over it to reach
  // the real file.
  fs::create_directories(dir_ / "a" / "dirtool.exe");  // a folder is no program
  touch("b/dirtool.exe");
  // FindOnPath gets its folders as an argument, but the extensions come from this process's
  // environment, so they are fixed here for the test.
  ScopedVar ext(L"PATHEXT", L".EXE;.BAT;.CMD");
  const std::string path = a + ";" + b;
  struct Case {
    const char* program;
    std::string found;
  };
  // The folder order counts before the extension order: tool is a/tool.bat, although b/tool.exe
  // exists and .EXE comes first in PATHEXT. A name that already has its extension is found as
  // given. noext exists in b, but without an extension it is not a match.
  const std::vector<Case> cases = {
      // The first folder that holds it, whatever the extension.
      {"tool", (fs::path(a) / "tool.bat").string()},
      // Extensions in PATHEXT's order within a folder.
      {"both", (fs::path(b) / "both.exe").string()},
      {"only", (fs::path(a) / "only.cmd").string()},
      {"only.cmd", (fs::path(a) / "only.cmd").string()},
      {"noext", ""},
      {"missing", ""},
  };
  for (const auto& c : cases) {
    const auto got = FindOnPath(c.program, path, IsExecutableFile);
    EXPECT_TRUE(EqualFoldPath(got, c.found)) << c.program << ": " << got;
  }
  EXPECT_TRUE(EqualFoldPath(
      FindOnPath("dirtool", path,
                 [](const std::string& f) { return !fs::is_directory(f) && IsExecutableFile(f); }),
      (fs::path(b) / "dirtool.exe").string()));
  EXPECT_FALSE(IsExecutableFile(a)) << "a folder";
  // The file test itself accepts noext, so the empty answer for it above comes from the lookup's
  // extension rule.
  EXPECT_TRUE(IsExecutableFile((fs::path(b) / "noext").string()));
}

using DefaultShellWin = TempDir;

TEST_F(DefaultShellWin, PwshThenPowershellOnThePathThenComspec) {
  const std::string p1 = sub("p1"), p2 = sub("p2"), none = sub("none");
  const std::string pwsh = touch("p1/pwsh.exe");
  const std::string ps = touch("p2/powershell.exe");
  ScopedVar ext(L"PATHEXT", L".COM;.EXE;.BAT;.CMD");
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::wstring> comspec;
    ShellCommand want;
  };
  // In the first case powershell's folder comes first on the path and pwsh still wins: the whole
  // path is searched for pwsh before powershell is tried. The folder "none" exists but is empty,
  // so the last two cases fall through to COMSPEC and then to the bare name.
  const std::vector<Case> cases = {
      {"pwsh first", p2 + ";" + p1, L"C:\\x\\cmd.exe", {pwsh, {"-NoLogo"}}},
      {"powershell", p2, L"C:\\x\\cmd.exe", {ps, {"-NoLogo"}}},
      {"COMSPEC", none, L"C:\\x\\cmd.exe", {"C:\\x\\cmd.exe", {}}},
      {"cmd.exe without COMSPEC", none, std::nullopt, {"cmd.exe", {}}},
  };
  for (const auto& c : cases) {
    // Both variables are put back at the end of each pass, so no case sees the values of the one
    // before.
    ScopedVar path(L"PATH", wide(c.path));
    ScopedVar comspec(L"COMSPEC", c.comspec);
    const auto got = DefaultUserShellArgs();
    EXPECT_TRUE(EqualFoldPath(got.program, c.want.program)) << c.name << ": " << got.program;
    EXPECT_EQ(got.args, c.want.args) << c.name;
  }
}

TEST(HostFactsWin, EnvironmentHomeAndEnrichedEnvOfThisProcess) {
  // The name is set in capitals with a Chinese character and looked up below in small letters as
  // UTF-8. This checks the conversion and the lookup without case together.
  ScopedVar probe(L"CORVANE_PROBE_\u4e2d", L"v\u00e9");
  ScopedVar pin(L"CORVANE_PIN", L"ABCD-2345");
  ScopedVar profile(L"USERPROFILE", L"C:\\users\\probe");
  // Without this variable the folders that are built on it must be left out of PATH, which the
  // check for "Programs" below relies on.
  ScopedVar local(L"LOCALAPPDATA", std::nullopt);
  ScopedVar app(L"APPDATA", L"C:\\users\\probe\\AppData\\Roaming");
  const auto host = HostEnvironment();
  EXPECT_EQ(EnvValue(host, "corvane_probe_\xe4\xb8\xad"), "v\xc3\xa9");
  EXPECT_EQ(UserHomeDir(), "C:\\users\\probe");
  EXPECT_EQ(UserLoginShell(), "");

  const auto env = EnrichedEnv();
  EXPECT_EQ(EnvValue(env, "TERM"), "xterm-256color");
  EXPECT_EQ(EnvValue(env, "COLORTERM"), "truecolor");
  // The PIN is set in this process, but programs started with the enriched environment must not
  // get it.
  EXPECT_EQ(EnvValue(env, "CORVANE_PIN"), "");
  const std::string path = EnvValue(env, "PATH");
  const std::string front = "C:\\users\\probe\\.local\\bin;";
  EXPECT_EQ(path.rfind(front, 0), 0u) << path;
  // Six home folders and npm: no LOCALAPPDATA.
  EXPECT_NE(path.find("C:\\users\\probe\\.volta\\bin;C:\\users\\probe\\AppData\\Roaming\\npm;"),
            std::string::npos)
      << path;
  EXPECT_EQ(path.find("Programs"), std::string::npos) << path;
  // The process's own PATH stays whole at the end, so the added folders only go in front of it.
  EXPECT_TRUE(path.ends_with(EnvValue(host, "PATH"))) << path;
}

}  // namespace
}  // namespace corvane::pty
