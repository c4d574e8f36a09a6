// The default shell and the terminal environment, from given facts and a
// fake home folder.
#include "pty/shell_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace corvane::pty {
namespace {

namespace fs = std::filesystem;

struct ShellCase {
  const char* name;
  std::string shellVar, loginShell;
  std::set<std::string> executables;
  std::string program;
};

TEST(ChooseUserShell, FirstExecutableOfShellVarLoginShellBashSh) {
  const std::vector<ShellCase> cases = {
      {"$SHELL",
       "/usr/bin/zsh",
       "/bin/dash",
       {"/usr/bin/zsh", "/bin/dash", "/bin/bash"},
       "/usr/bin/zsh"},
      {"login shell when $SHELL empty", "", "/bin/dash", {"/bin/dash", "/bin/bash"}, "/bin/dash"},
      {"login shell when $SHELL missing", "/nope/zsh", "/bin/dash", {"/bin/dash"}, "/bin/dash"},
      {"bash", "", "", {"/bin/bash"}, "/bin/bash"},
      {"bash when login shell is not a shell here",
       "",
       "/usr/sbin/nologin-x",
       {"/bin/bash"},
       "/bin/bash"},
      {"sh at last", "", "", {}, "/bin/sh"},
  };
  for (const auto& c : cases) {
    const auto got = ChooseUserShell(
        c.shellVar, c.loginShell, [&](const std::string& p) { return c.executables.contains(p); });
    EXPECT_EQ(got.program, c.program) << c.name;
    EXPECT_EQ(got.args, std::vector<std::string>{"-l"}) << c.name << ": a login shell";
  }
}

class FakeHome : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ =
        fs::temp_directory_path() /
        ("corvane-pty-home-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(home_); }
  std::string mk(const std::string& rel) {
    fs::create_directories(home_ / rel);
    return (home_ / rel).string();
  }
  static bool isDir(const std::string& p) { return fs::is_directory(p); }
  fs::path home_;
};

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto end = s.find(':', start);
    out.push_back(s.substr(start, end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

TEST_F(FakeHome, ExistingToolFoldersGoInFrontOfPathOnce) {
  const auto local = mk(".local/bin");
  const auto cargo = mk(".cargo/bin");
  const auto gobin = mk("go/bin");
  mk(".bun");  // a tool folder's parent alone does not count
  const auto env =
      EnrichEnv({"PATH=/usr/bin:" + cargo + ":/bin:/usr/bin", "HOME=" + home_.string()},
                home_.string(), isDir);
  const std::string path = EnvValue(env, "PATH");
  EXPECT_EQ(split(path), (std::vector<std::string>{local, cargo, gobin, "/usr/bin", "/bin"}));
}

TEST_F(FakeHome, AHostWithoutASearchPathGivesTheSystemOne) {
  const auto local = mk(".local/bin");
  for (const std::vector<std::string>& host :
       {std::vector<std::string>{}, std::vector<std::string>{"PATH="}}) {
    const auto env = EnrichEnv(host, home_.string(), isDir);
    EXPECT_EQ(split(EnvValue(env, "PATH")),
              (std::vector<std::string>{local, "/usr/local/bin", "/usr/bin", "/bin"}))
        << host.size();
  }
}

TEST_F(FakeHome, NpmGlobalPrefixFromEnvironmentOrNpmrc) {
  const auto fromEnv = mk("npm-env/bin");
  const auto fromRc = mk("npm-rc/bin");
  {
    std::ofstream rc(home_ / ".npmrc");
    rc << "# comment\nfund=false\nprefix = \"~/npm-rc\"\n";
  }
  EXPECT_EQ(NpmPrefix({}, home_.string()), (home_ / "npm-rc").string());
  EXPECT_EQ(NpmPrefix({"npm_config_prefix=" + (home_ / "npm-env").string()}, home_.string()),
            (home_ / "npm-env").string());
  auto env = EnrichEnv({"PATH=/bin"}, home_.string(), isDir);
  EXPECT_EQ(split(EnvValue(env, "PATH")), (std::vector<std::string>{fromRc, "/bin"}));
  env = EnrichEnv({"PATH=/bin", "NPM_CONFIG_PREFIX=" + (home_ / "npm-env").string()},
                  home_.string(), isDir);
  EXPECT_EQ(split(EnvValue(env, "PATH")), (std::vector<std::string>{fromEnv, "/bin"}));
}

TEST_F(FakeHome, ColourTerminalNoPinSortedLastEntryWins) {
  const auto env = EnrichEnv(
      {"TERM=dumb", "B=1", "CORVANE_PIN=ABCD-2345", "NOEQUALS", "A=x=y", "B=2", "PATH=/bin"},
      home_.string(), isDir);
  EXPECT_TRUE(std::is_sorted(env.begin(), env.end()));
  EXPECT_EQ(EnvValue(env, "TERM"), "xterm-256color");
  EXPECT_EQ(EnvValue(env, "COLORTERM"), "truecolor");
  EXPECT_EQ(EnvValue(env, "B"), "2");
  EXPECT_EQ(EnvValue(env, "A"), "x=y");
  EXPECT_EQ(std::count_if(env.begin(), env.end(), [](auto& e) { return e.starts_with("B="); }), 1);
  for (const auto& e : env) {
    EXPECT_FALSE(e.starts_with("CORVANE_PIN")) << e;
    EXPECT_NE(e, "NOEQUALS");
  }
}

TEST(FindOnPath, FirstExecutableOfTheNameSkippingEmptyEntries) {
  const std::set<std::string> exe = {"/b/tool", "/c/tool", "./tool"};
  auto is = [&](const std::string& p) { return exe.contains(p); };
  EXPECT_EQ(FindOnPath("tool", "/a:/b:/c", is), "/b/tool");
  EXPECT_EQ(FindOnPath("tool", "::/c", is), "/c/tool");
  EXPECT_EQ(FindOnPath("tool", "/a", is), "");
  EXPECT_EQ(FindOnPath("./x/tool", "/a", is), "./x/tool");
  EXPECT_EQ(FindOnPath("", "/b", is), "");
}

}  // namespace
}  // namespace corvane::pty
