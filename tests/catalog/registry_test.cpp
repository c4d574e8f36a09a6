// The app catalog against a fake home with fake tool binaries: where tools
// and desktop apps are found, the cache, the windows grouped by app, and
// what a launch starts.
#include "catalog/registry.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "catalog/desktop_entry.h"

namespace corvane::catalog {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("corvane-catalog-" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string Write(const fs::path& p, const std::string& text, bool exec) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
  fs::permissions(p, exec ? fs::perms(0755) : fs::perms(0644));
  return p.string();
}

class CatalogTest : public ::testing::Test {
 protected:
  CatalogTest() { Root(tmp_.path()); }

  // A fake home, search path and desktop-entry folders under `root`.
  void Root(const fs::path& root) {
    root_ = root;
    paths_.home = (root / "home").string();
    paths_.pathVar = (root / "bin").string() + ":" + (root / "bin2").string();
    paths_.applicationDirs = {(root / "home/.local/share/applications").string(),
                              (root / "usr/share/applications").string()};
    paths_.npmPrefix = (root / "npm").string();
    paths_.shellVar = Tool("shells/zsh");
    fs::create_directories(paths_.home);
  }

  std::unique_ptr<Registry> Make() {
    Registry::Options o;
    o.paths = paths_;
    o.clock = &clock_;
    o.start = [this](const std::string& prog, const std::vector<std::string>& args) -> Result<> {
      started_.push_back({prog, args});
      return {};
    };
    return Registry::NewRegistry(std::move(o));
  }
  std::string Tool(const std::string& rel, bool exec = true) {
    return Write(root_ / rel, "#!/bin/sh\n", exec);
  }
  static std::optional<protocol::AppEntry> Entry(const std::vector<protocol::AppEntry>& apps,
                                                 std::string_view id) {
    for (const auto& a : apps)
      if (a.id == id) return a;
    return std::nullopt;
  }

  TempDir tmp_;
  fs::path root_;
  HostPaths paths_;
  util::FakeClock clock_;
  std::vector<std::pair<std::string, std::vector<std::string>>> started_;
};

TEST_F(CatalogTest, NothingInstalledStillListsEveryPreset) {
  auto r = Make();
  auto apps = r->Snapshot({});
  ASSERT_EQ(apps.size(), 23u);
  EXPECT_EQ(apps.front().id, "claude");
  EXPECT_EQ(apps.back().id, "shell");
  for (const auto& a : apps) {
    EXPECT_FALSE(a.installed_gui) << a.id;
    EXPECT_FALSE(a.running_gui) << a.id;
    EXPECT_THAT(a.windows, IsEmpty()) << a.id;
    EXPECT_EQ(a.category, a.id == "shell" ? "terminal" : "ai_coding") << a.id;
    // The shell is this user's $SHELL; nothing else is installed.
    EXPECT_EQ(a.installed_cli, a.id == "shell") << a.id;
  }
  EXPECT_EQ(Entry(apps, "shell")->cli_path, paths_.shellVar);
  EXPECT_EQ(Entry(apps, "copilot")->bundle_id, "com.microsoft.VSCode");
}

TEST_F(CatalogTest, CommandLineToolsFoundWhereTheyLive) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, bool>> files;  // relative path, executable
    std::string preset;
    std::string want;  // relative path, empty: not found
  };
  const std::vector<Case> cases = {
      {"user bin", {{"home/.local/bin/claude", true}}, "claude", "home/.local/bin/claude"},
      {"claude's own folder",
       {{"home/.claude/local/claude", true}},
       "claude",
       "home/.claude/local/claude"},
      {"search path before the tool folders",
       {{"bin2/codex", true}, {"home/.local/bin/codex", true}},
       "codex",
       "bin2/codex"},
      {"earlier search path entry first",
       {{"bin/amp", true}, {"bin2/amp", true}},
       "amp",
       "bin/amp"},
      {"tool folders in order",
       {{"home/.cargo/bin/goose", true}, {"home/.bun/bin/goose", true}},
       "goose",
       "home/.bun/bin/goose"},
      {"npm global prefix", {{"npm/bin/gemini", true}}, "gemini", "npm/bin/gemini"},
      {"deno", {{"home/.deno/bin/qwen", true}}, "qwen", "home/.deno/bin/qwen"},
      {"go", {{"home/go/bin/crush", true}}, "crush", "home/go/bin/crush"},
      {"factory", {{"home/.factory/bin/droid", true}}, "droid", "home/.factory/bin/droid"},
      {"not executable", {{"home/.local/bin/kimi", false}}, "kimi", ""},
      {"a folder of that name", {{"bin/aider/x", true}}, "aider", ""},
      {"no Windows endings",
       {{"home/.local/bin/iflow.cmd", true}, {"bin/iflow.exe", true}},
       "iflow",
       ""},
      {"the agy tool for antigravity", {{"bin/agy", true}}, "antigravity", "bin/agy"},
  };
  int n = 0;
  for (const auto& c : cases) {
    Root(tmp_.path() / std::to_string(n++));
    for (const auto& [f, exec] : c.files) Tool(f, exec);
    auto r = Make();
    const std::string want = c.want.empty() ? "" : (root_ / c.want).string();
    const auto e = Entry(r->Snapshot({}), c.preset);
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->cli_path, want) << c.name;
    EXPECT_EQ(e->installed_cli, !want.empty()) << c.name;
    EXPECT_EQ(r->ResolveCLICommand(c.preset), want) << c.name;
  }
}

TEST_F(CatalogTest, ResolveCLICommandByPresetOrName) {
  auto r = Make();
  const std::string agy = Tool("bin/agy");
  const std::string mine = Tool("bin2/mytool");
  // Installed after the registry resolved: looked up afresh on every call.
  EXPECT_EQ(r->ResolveCLICommand("agy"), agy);
  EXPECT_EQ(r->ResolveCLICommand("  AgY \t"), agy);
  EXPECT_EQ(r->ResolveCLICommand("Antigravity"), agy);
  EXPECT_EQ(r->ResolveCLICommand("mytool"), mine);
  EXPECT_EQ(r->ResolveCLICommand("nosuchtool"), "");
  EXPECT_EQ(r->ResolveCLICommand(""), "");
  EXPECT_EQ(r->ResolveCLICommand("cursor"), "");  // installed nowhere
  EXPECT_EQ(r->ResolveCLICommand("shell"), paths_.shellVar);
}

TEST_F(CatalogTest, ShellPrefersSHELLThenTheLoginShell) {
  paths_.shellVar = "";
  paths_.loginShell = Tool("shells/fish");
  EXPECT_EQ(Make()->ResolveCLICommand("shell"), paths_.loginShell);
  paths_.loginShell = (root_ / "shells/none").string();
  EXPECT_EQ(Make()->ResolveCLICommand("shell"), "/bin/bash");
}

TEST_F(CatalogTest, DesktopAppsFromDesktopEntriesAndPrograms) {
  const std::string cursor = Tool("opt/Cursor/cursor");
  Write(root_ / "home/.local/share/applications/cursor.desktop",
        "[Desktop Entry]\nName=Cursor\nExec=\"" + cursor + "\" --no-sandbox %F\n", false);
  // The user's entry wins over the system's.
  Write(root_ / "usr/share/applications/cursor.desktop",
        "[Desktop Entry]\nExec=/nonexistent/cursor %F\n", false);
  // An entry whose program is on PATH.
  const std::string code = Tool("bin/code");
  Write(root_ / "usr/share/applications/code.desktop",
        "[Desktop Action new]\nExec=other\n[Desktop Entry]\nExec=code --new-window %F\n", false);
  // A hidden entry does not count; the program on PATH does.
  Write(root_ / "home/.local/share/applications/windsurf.desktop",
        "[Desktop Entry]\nExec=" + cursor + "\nHidden=true\n", false);
  const std::string windsurf = Tool("bin2/windsurf");
  // An entry whose program is missing.
  Write(root_ / "usr/share/applications/zed.desktop", "[Desktop Entry]\nExec=zed-missing\n", false);
  auto r = Make();
  auto apps = r->Snapshot({});
  EXPECT_EQ(Entry(apps, "cursor")->app_path, cursor);
  EXPECT_TRUE(Entry(apps, "cursor")->installed_gui);
  EXPECT_EQ(Entry(apps, "copilot")->app_path, code);
  EXPECT_EQ(Entry(apps, "windsurf")->app_path, windsurf);
  EXPECT_EQ(Entry(apps, "windsurf")->name, "Windsurf");
  EXPECT_FALSE(Entry(apps, "zed")->installed_gui);

  ASSERT_TRUE(r->LaunchGUIApp("cursor", "/work/space", {"-g", "a b"}));
  ASSERT_TRUE(r->LaunchGUIApp("copilot", "", {"x"}));
  EXPECT_THAT(started_,
              ElementsAre(std::pair{cursor, std::vector<std::string>{"--no-sandbox", "/work/space",
                                                                     "-g", "a b"}},
                          std::pair{code, std::vector<std::string>{"--new-window", "x"}}));
}

TEST_F(CatalogTest, LaunchStartsOnlyResolvedPresets) {
  Tool("bin/notepad");
  auto r = Make();
  struct Case {
    std::string id;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {"notepad", "no app preset notepad"},
           {"app:notepad", "no app preset app:notepad"},
           {"Cursor", "no app preset Cursor"},
           {"zed", "Zed is not installed on this computer"},
       }) {
    auto res = r->LaunchGUIApp(c.id, "/tmp", {});
    ASSERT_FALSE(res) << c.id;
    EXPECT_EQ(res.error().text, c.error);
  }
  EXPECT_THAT(started_, IsEmpty());
}

TEST_F(CatalogTest, CacheRefreshesInTheBackgroundAfter30s) {
  auto r = Make();
  EXPECT_FALSE(Entry(r->Snapshot({}), "opencode")->installed_cli);
  const std::string tool = Tool("home/.opencode/bin/opencode");
  clock_.Advance(std::chrono::seconds(29));
  EXPECT_FALSE(Entry(r->Snapshot({}), "opencode")->installed_cli);
  r->WaitIdle();
  EXPECT_FALSE(Entry(r->Snapshot({}), "opencode")->installed_cli);  // no refresh before 30 s
  clock_.Advance(std::chrono::seconds(1));
  // The stale list at once; the refresh it started shows up in the next one.
  EXPECT_FALSE(Entry(r->Snapshot({}), "opencode")->installed_cli);
  r->WaitIdle();
  EXPECT_EQ(Entry(r->Snapshot({}), "opencode")->cli_path, tool);
}

protocol::WindowInfo W(std::uint32_t id, std::string app, std::string bundle = "",
                       std::string path = "") {
  protocol::WindowInfo w;
  w.window_id = id;
  w.app_name = std::move(app);
  w.bundle_id = std::move(bundle);
  w.app_path = std::move(path);
  return w;
}

TEST_F(CatalogTest, WindowsGroupedByApplication) {
  auto r = Make();
  auto apps = r->Snapshot({
      W(1, "Code"),
      W(2, "ChatGPT"),
      W(3, "my-Codex-helper"),
      W(4, "notepad", "", "/usr/bin/notepad"),
      W(5, "beta"),
      W(6, "notepad"),
      W(7, "Alpha"),
      W(8, "whatever", "COM.MICROSOFT.VSCODE"),
      W(9, " "),
      W(10, "", "org.gnome.Terminal"),
      W(11, "  cursor "),
      W(12, "zed-editor", "", "/usr/lib/zed/zed-editor"),
      W(13, "code-insiders"),
  });
  ASSERT_EQ(apps.size(), 23u + 4);
  auto ids = [](const protocol::AppEntry& e) {
    std::vector<std::uint32_t> out;
    for (const auto& w : e.windows) {
      EXPECT_EQ(w.app_id, e.id);
      out.push_back(w.window_id);
    }
    return out;
  };
  EXPECT_THAT(ids(*Entry(apps, "copilot")), ElementsAre(1, 8, 13));
  EXPECT_THAT(ids(*Entry(apps, "zed")), ElementsAre(12));  // by its program's name
  EXPECT_THAT(ids(*Entry(apps, "codex")), ElementsAre(2, 3));
  EXPECT_THAT(ids(*Entry(apps, "cursor")), ElementsAre(11));
  EXPECT_TRUE(Entry(apps, "cursor")->running_gui);
  EXPECT_FALSE(Entry(apps, "cursor")->installed_gui);
  EXPECT_FALSE(Entry(apps, "claude")->running_gui);
  // Other applications follow the presets, by name ignoring case (the one
  // known by its bundle alone has an empty name).
  std::vector<std::string> others;
  for (std::size_t i = 23; i < apps.size(); ++i) others.push_back(apps[i].id);
  EXPECT_THAT(others,
              ElementsAre("app:org.gnome.terminal", "app:alpha", "app:beta", "app:notepad"));
  const auto np = Entry(apps, "app:notepad");
  EXPECT_EQ(np->category, "general");
  EXPECT_EQ(np->name, "notepad");
  EXPECT_EQ(np->app_path, "/usr/bin/notepad");
  EXPECT_TRUE(np->installed_gui && np->running_gui && !np->installed_cli);
  EXPECT_THAT(ids(*np), ElementsAre(4, 6));
  EXPECT_EQ(Entry(apps, "app:org.gnome.terminal")->bundle_id, "org.gnome.Terminal");
}

TEST(DesktopEntry, ExecLines) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<DesktopExec> want;
  };
  const std::vector<Case> cases = {
      {"plain", "[Desktop Entry]\nExec=code --new-window %F\n",
       DesktopExec{"code", {"--new-window"}}},
      {"quoted with escapes",
       "[Desktop Entry]\nExec=\"/opt/My App/app\" \"a \\\"q\\\" b\" 100%% %u\n",
       DesktopExec{"/opt/My App/app", {"a \"q\" b", "100%"}}},
      {"value escapes", "[Desktop Entry]\nExec=app\\sx %i\n", DesktopExec{"app", {"x"}}},
      {"other groups ignored", "[Desktop Action a]\nExec=no\n[Desktop Entry]\nExec=yes\n",
       DesktopExec{"yes", {}}},
      {"hidden", "[Desktop Entry]\nExec=x\nHidden=true\n", std::nullopt},
      {"no exec", "[Desktop Entry]\nName=x\n", std::nullopt},
      {"unclosed quote", "[Desktop Entry]\nExec=\"x\n", std::nullopt},
      {"outside a group", "Exec=x\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ParseDesktopExec(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->program, c.want->program) << c.name;
      EXPECT_EQ(got->args, c.want->args) << c.name;
    }
  }
}

// A real start: the program runs detached with the arguments as they came.
TEST(StartDetachedProgram, RunsTheProgramWithItsArguments) {
  TempDir tmp;
  const fs::path out = tmp.path() / "args.txt";
  const std::string prog =
      Write(tmp.path() / "prog",
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                (tmp.path() / "args.tmp").string() + "\"\nmv \"" +
                (tmp.path() / "args.tmp").string() + "\" \"" + out.string() + "\"\n",
            true);
  ASSERT_TRUE(StartDetachedProgram(prog, {"a b", "$(touch x)", ";"}));
  // The program runs on its own: wait for the file it leaves.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  std::ifstream in(out);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "a b\n$(touch x)\n;\n");
  EXPECT_FALSE(fs::exists(tmp.path() / "x"));

  // Nothing of this process reaches the program: a descriptor opened here
  // without close-on-exec is not open there; and no child is left to reap.
  const int leak = open("/dev/null", O_RDONLY);
  ASSERT_GE(leak, 3);
  const fs::path fdOut = tmp.path() / "fd.txt";
  const std::string probe =
      Write(tmp.path() / "probe",
            "#!/bin/sh\nif [ -e /proc/$$/fd/" + std::to_string(leak) +
                " ]; then r=leaked; else r=clean; fi\n" + "echo $r > \"" + fdOut.string() +
                ".tmp\"; mv \"" + fdOut.string() + ".tmp\" \"" + fdOut.string() + "\"\n",
            true);
  ASSERT_TRUE(StartDetachedProgram(probe, {}));
  close(leak);
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  const auto fdDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(fdOut) && std::chrono::steady_clock::now() < fdDeadline) {
    std::this_thread::yield();
  }
  std::ifstream fdIn(fdOut);
  std::string verdict;
  fdIn >> verdict;
  EXPECT_EQ(verdict, "clean");

  auto missing = StartDetachedProgram((tmp.path() / "none").string(), {});
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().text, ::testing::HasSubstr("No such file or directory"));
  const std::string plain = Write(tmp.path() / "plain", "x", false);
  auto denied = StartDetachedProgram(plain, {});
  ASSERT_FALSE(denied);
  EXPECT_THAT(denied.error().text, ::testing::HasSubstr("Permission denied"));
}

}  // namespace
}  // namespace corvane::catalog
