// The Windows start rules as plain text work: command lines, UTF-16, the
// environment block, the program lookup over fake files, the terminal
// environment and the default shell. (The Windows build checks the command
// lines against the system's own parser as well.)
#include "pty/shell_env_win.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace corvane::pty::win {
namespace {

struct LineCase {
  const char* name;
  std::string program;
  std::vector<std::string> args;
  std::string line;
};

TEST(ComposeCommandLine, QuotesWhatTheParserWouldSplitOrEat) {
  const std::vector<LineCase> cases = {
      {"plain", "cmd.exe", {"/c", "dir"}, "cmd.exe /c dir"},
      {"program with a space", R"(C:\Program Files\x.exe)", {}, R"("C:\Program Files\x.exe")"},
      {"program with a tab", "a\tb.exe", {}, "\"a\tb.exe\""},
      {"program with a control character", "a\x01.exe", {}, "\"a\x01.exe\""},
      {"program starting with a quote loses its quotes", R"("quo"ted.exe)", {}, R"("quoted.exe")"},
      {"quote inside a program is left", R"(a"b.exe)", {}, R"(a"b.exe)"},
      {"empty program", "", {"x"}, R"("" x)"},
      {"argument with a space", "p", {"echo hi"}, R"(p "echo hi")"},
      {"argument with a tab", "p", {"a\tb"}, "p \"a\tb\""},
      {"quote in an argument", "p", {R"(a"b)"}, R"(p a\"b)"},
      {"empty argument", "p", {""}, R"(p "")"},
      {"backslash not before a quote stays", "p", {R"(a\b)"}, R"(p a\b)"},
      {"backslashes before a quote double", "p", {R"(a\\"b)"}, R"(p a\\\\\"b)"},
      {"trailing backslash of a quoted argument doubles", "p", {R"(a b\)"}, R"(p "a b\\")"},
      {"trailing backslash of a bare argument stays", "p", {R"(ab\)"}, R"(p ab\)"},
      {"quote and space", "p", {R"(say "hi" now)"}, R"(p "say \"hi\" now")"},
      {"several", "p", {"1", "", "x y"}, R"(p 1 "" "x y")"},
  };
  for (const auto& c : cases) EXPECT_EQ(ComposeCommandLine(c.program, c.args), c.line) << c.name;
}

struct Utf16Case {
  const char* name;
  std::string in;
  std::u16string out;
};

TEST(ToUTF16, SurrogatePairsAboveTheBasicPlaneAndReplacementForBadBytes) {
  const std::vector<Utf16Case> cases = {
      {"ascii", "abc", u"abc"},
      {"two bytes", "\xc3\xa9", u"\u00e9"},
      {"three bytes", "\xe4\xb8\xad", u"\u4e2d"},
      {"four bytes", "\xf0\x9f\x98\x80", u"\xd83d\xde00"},
      {"stray byte",
       "a\xff"
       "b",
       u"a\xfffd"
       u"b"},
      {"cut sequence", "\xe4\xb8", u"\xfffd\xfffd"},
      {"surrogate in UTF-8", "\xed\xa0\x80", u"\xfffd\xfffd\xfffd"},
      {"overlong", "\xc0\xaf", u"\xfffd\xfffd"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", u"\xfffd\xfffd\xfffd\xfffd"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToUTF16(c.in), c.out) << c.name;
}

TEST(ToUTF16, NoNulRefusesATextHoldingNul) {
  EXPECT_EQ(ToUTF16NoNul("ab").value(), u"ab");
  const auto r = ToUTF16NoNul(std::string("a\0b", 3));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text.find("NUL"), std::string::npos) << r.error().text;
}

TEST(ToUTF8, RoundTripsAndReplacesLoneSurrogates) {
  for (std::string s : {"", "abc", "\xc3\xa9", "\xe4\xb8\xad\xe6\x96\x87", "\xf0\x9f\x98\x80"}) {
    EXPECT_EQ(ToUTF8(ToUTF16(s)), s);
  }
  EXPECT_EQ(ToUTF8(u"a\xd800"
                   u"b"),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(ToUTF8(u"\xdc00"), "\xef\xbf\xbd");
}

std::u16string block(std::initializer_list<std::u16string> entries) {
  std::u16string out;
  for (const auto& e : entries) {
    out += e;
    out += u'\0';
  }
  out += u'\0';
  return out;
}

TEST(EncodeUTF16EnvBlock, OrderedByUpperCasedNameEachEntryEndedAndTwoZerosAtTheEnd) {
  // Path takes PATH's place between PAT and Q; "a" sorts before "_X"
  // because "A" does, although "_" comes before "a" as bytes.
  EXPECT_EQ(EncodeUTF16EnvBlock({"Q=1", "Path=C:\\x", "PAT=2", "_X=3", "a=4"}),
            block({u"a=4", u"PAT=2", u"Path=C:\\x", u"Q=1", u"_X=3"}));
  // Drive folders ("=C:=...") have an empty name and go first.
  EXPECT_EQ(EncodeUTF16EnvBlock({"B=1", "=C:=C:\\w"}), block({u"=C:=C:\\w", u"B=1"}));
}

TEST(EncodeUTF16EnvBlock, DropsEmptyAndNulEntriesAndEncodesUTF16) {
  EXPECT_EQ(EncodeUTF16EnvBlock({"", std::string("A=x\0y", 5), "N=\xe4\xb8\xad\xf0\x9f\x98\x80"}),
            block({u"N=\u4e2d\xd83d\xde00"}));
  const auto empty = EncodeUTF16EnvBlock({});
  EXPECT_EQ(empty, std::u16string(1, u'\0'));
  const auto one = EncodeUTF16EnvBlock({"A=1"});
  ASSERT_GE(one.size(), 2u);
  EXPECT_EQ(one.substr(one.size() - 2), std::u16string(2, u'\0'));
}

struct LookupCase {
  const char* name;
  std::string program, path, pathExt;
  std::set<std::string> files;
  std::string found;
};

TEST(FindExecutable, SearchPathWithExtensionsOverFakeFiles) {
  const std::string def(kDefaultPathExt);
  const std::vector<LookupCase> cases = {
      {"first folder holding it",
       "tool",
       R"(C:\a;C:\b)",
       def,
       {R"(C:\b\tool.exe)"},
       R"(C:\b\tool.exe)"},
      {"extensions in PATHEXT order, lower case",
       "tool",
       R"(C:\a)",
       ".BAT;.EXE",
       {R"(C:\a\tool.exe)", R"(C:\a\tool.bat)"},
       R"(C:\a\tool.bat)"},
      {"folder order before extension order",
       "tool",
       R"(C:\a;C:\b)",
       ".EXE;.BAT",
       {R"(C:\a\tool.bat)", R"(C:\b\tool.exe)"},
       R"(C:\a\tool.bat)"},
      {"a name with its extension",
       "tool.cmd",
       R"(C:\a)",
       def,
       {R"(C:\a\tool.cmd)"},
       R"(C:\a\tool.cmd)"},
      {"a dotted name still gets extensions",
       "x.cmd",
       R"(C:\a)",
       def,
       {R"(C:\a\x.cmd.exe)"},
       R"(C:\a\x.cmd.exe)"},
      {"PATHEXT without dots", "tool", R"(C:\a)", "EXE", {R"(C:\a\tool.exe)"}, R"(C:\a\tool.exe)"},
      {"empty PATHEXT takes the usual four",
       "tool",
       R"(C:\a)",
       "",
       {R"(C:\a\tool.cmd)"},
       R"(C:\a\tool.cmd)"},
      {"a path is tried where it points",
       R"(D:\bin\tool)",
       R"(C:\a)",
       def,
       {R"(D:\bin\tool.exe)", R"(C:\a\tool.exe)"},
       R"(D:\bin\tool.exe)"},
      {"forward slash counts as a folder",
       "sub/tool",
       R"(C:\a)",
       def,
       {"sub/tool.exe"},
       "sub/tool.exe"},
      {"empty entries are skipped, never the current folder",
       "tool",
       R"(;;C:\c)",
       def,
       {"tool.exe", R"(\tool.exe)", R"(C:\c\tool.exe)"},
       R"(C:\c\tool.exe)"},
      {"quoted folder holding ;",
       "tool",
       R"("C:\x;y";C:\d)",
       def,
       {R"(C:\x;y\tool.exe)"},
       R"(C:\x;y\tool.exe)"},
      {"folder with a trailing backslash",
       "tool",
       R"(C:\a\)",
       def,
       {R"(C:\a\tool.exe)"},
       R"(C:\a\tool.exe)"},
      {"not found", "tool", R"(C:\a)", def, {R"(C:\b\tool.exe)"}, ""},
      {"a name without extension is not taken bare", "tool", R"(C:\a)", def, {R"(C:\a\tool)"}, ""},
      {"empty program", "", R"(C:\a)", def, {R"(C:\a\.exe)"}, ""},
  };
  for (const auto& c : cases) {
    const auto got = FindExecutable(c.program, c.path, c.pathExt,
                                    [&](const std::string& f) { return c.files.contains(f); });
    EXPECT_EQ(got, c.found) << c.name;
  }
}

const std::vector<std::string> kHomeDirs = {
    R"(C:\U\.local\bin)", R"(C:\U\.claude\local)", R"(C:\U\.bun\bin)",
    R"(C:\U\.cargo\bin)", R"(C:\U\go\bin)",        R"(C:\U\.volta\bin)",
};
const std::string kNpm = R"(C:\U\AD\npm)";
const std::vector<std::string> kLocalDirs = {
    R"(C:\U\LAD\Programs\cursor\resources\app\bin)",
    R"(C:\U\LAD\Programs\Microsoft VS Code\bin)",
    R"(C:\U\LAD\Programs\Antigravity\resources\app\bin)",
    R"(C:\U\LAD\Programs\Windsurf\resources\app\bin)",
};

// `dirs` and then `tail` (if any), ";"-separated.
std::string joined(std::vector<std::string> dirs, const std::string& tail) {
  if (!tail.empty()) dirs.push_back(tail);
  std::string out;
  for (const auto& d : dirs) out += (out.empty() ? "" : ";") + d;
  return out;
}

struct EnvCase {
  const char* name;
  std::vector<std::string> host;
  std::string home;
  std::string pathName, path;
};

TEST(EnrichEnv, ToolFoldersGoInFrontOfTheSearchPathUnderItsOwnSpelling) {
  std::vector<std::string> all = kHomeDirs;
  all.push_back(kNpm);
  all.insert(all.end(), kLocalDirs.begin(), kLocalDirs.end());
  std::vector<std::string> homeAndNpm = kHomeDirs;
  homeAndNpm.push_back(kNpm);
  const std::vector<EnvCase> cases = {
      {"Path keeps its spelling, the old value last",
       {R"(Path=C:\Windows;C:\W\System32)", R"(APPDATA=C:\U\AD)", R"(LOCALAPPDATA=C:\U\LAD)"},
       R"(C:\U)",
       "Path",
       joined(all, R"(C:\Windows;C:\W\System32)")},
      {"the last spelling of PATH replaces the others",
       {"PATH=C:\\one", "pAtH=C:\\two"},
       R"(C:\U)",
       "pAtH",
       joined(kHomeDirs, "C:\\two")},
      {"no LOCALAPPDATA: six home folders and npm",
       {"PATH=C:\\w", R"(APPDATA=C:\U\AD)"},
       R"(C:\U)",
       "PATH",
       joined(homeAndNpm, "C:\\w")},
      {"neither APPDATA nor LOCALAPPDATA: the six",
       {"PATH=C:\\w"},
       R"(C:\U)",
       "PATH",
       joined(kHomeDirs, "C:\\w")},
      {"no search path yet: no empty entry", {}, R"(C:\U\)", "PATH", joined(kHomeDirs, "")},
      {"no home: no relative folders",
       {"PATH=C:\\w", R"(APPDATA=C:\U\AD)"},
       "",
       "PATH",
       kNpm + ";C:\\w"},
  };
  for (const auto& c : cases) {
    const auto env = EnrichEnv(c.host, c.home);
    std::size_t paths = 0;
    std::string value;
    for (const auto& e : env) {
      if (EqualFold(e.substr(0, 5), "PATH=")) {
        ++paths;
        EXPECT_EQ(e.substr(0, 4), c.pathName) << c.name;
        value = e.substr(5);
      }
    }
    EXPECT_EQ(paths, 1u) << c.name;
    EXPECT_EQ(value, c.path) << c.name;
  }
}

TEST(EnrichEnv, ColourTerminalNoPinLastEntryWinsSortedByBytes) {
  const auto env = EnrichEnv(
      {"term=dumb", "TERM=vt100", "ColorTerm=no", "CORVANE_PIN=ABCD-2345", "corvane_pin=x", "B=1",
       "noequals", "B=2", "b=3", "A=x=y", "a_=1", "=C:=C:\\w", "=D:=D:\\v", "PATH=C:\\w"},
      "");
  const std::vector<std::string> want = {
      "=C:=C:\\w",  "=D:=D:\\v",           "A=x=y", "COLORTERM=truecolor",
      "PATH=C:\\w", "TERM=xterm-256color", "a_=1",  "b=3"};
  EXPECT_EQ(env, want);
}

TEST(ChooseShell, PwshThenPowershellThenComspecThenCmd) {
  struct Case {
    const char* name;
    std::set<std::string> found;
    std::string comspec;
    ShellCommand want;
  };
  const std::vector<Case> cases = {
      {"pwsh", {"pwsh.exe", "powershell.exe"}, "C:\\cmd.exe", {"C:\\P\\pwsh.exe", {"-NoLogo"}}},
      {"powershell", {"powershell.exe"}, "C:\\cmd.exe", {"C:\\P\\powershell.exe", {"-NoLogo"}}},
      {"COMSPEC", {}, R"(C:\W\cmd.exe)", {R"(C:\W\cmd.exe)", {}}},
      {"cmd.exe", {}, "", {"cmd.exe", {}}},
  };
  for (const auto& c : cases) {
    const auto got = ChooseShell(
        [&](std::string_view n) {
          return c.found.contains(std::string(n)) ? "C:\\P\\" + std::string(n) : std::string();
        },
        c.comspec);
    EXPECT_EQ(got.program, c.want.program) << c.name;
    EXPECT_EQ(got.args, c.want.args) << c.name;
  }
}

TEST(EnvValueFold, NameWithoutCaseLastEntryWins) {
  const std::vector<std::string> env = {"Path=a", "PATH=b", "PATHEXT=.x", "=C:=C:\\", "P"};
  EXPECT_EQ(EnvValueFold(env, "path"), "b");
  EXPECT_EQ(EnvValueFold(env, "PathExt"), ".x");
  EXPECT_EQ(EnvValueFold(env, "=C:"), "C:\\");
  EXPECT_EQ(EnvValueFold(env, "P"), "");
  EXPECT_EQ(EnvValueFold(env, "missing"), "");
}

}  // namespace
}  // namespace corvane::pty::win
