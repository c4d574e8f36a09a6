// The pseudo-console backend with cmd.exe: output, input, exit codes,
// kill, resize, the environment and working folder, and start failures.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "conpty_fixture.h"
#include "pty/backend.h"
#include "pty/backend_conpty.h"
#include "pty/shell_env_win.h"

namespace corvane::pty {
namespace {

using testing::Cmd;
using testing::Running;

// The running children of this process with the program file `exe`.
int liveChildren(const wchar_t* exe) {
  // The snapshot is a fixed list, so children that start or end during the walk do not change the
  // count. A failed snapshot answers -1, which a caller can tell from "no children" (0).
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  PROCESSENTRY32W pe{};
  // Process32FirstW fails unless dwSize is set, and the loop would then count nothing.
  pe.dwSize = sizeof pe;
  int n = 0;
  for (BOOL ok = ::Process32FirstW(snap, &pe); ok; ok = ::Process32NextW(snap, &pe)) {
    if (pe.th32ParentProcessID == ::GetCurrentProcessId() && ::_wcsicmp(pe.szExeFile, exe) == 0) {
      ++n;
    }
  }
  ::CloseHandle(snap);
  return n;
}

// ReadToEnd joins the reader thread, so the output and the end text are both final by the time
// they are checked. Calling it again in the failure message is fine: the thread is no longer
// joinable and the same text comes back.
TEST(ConPty, OutputReachesTheReaderAndEndsWithTheProcess) {
  auto b = StartPty(Cmd("echo hello-conpty"));
  ASSERT_TRUE(b.has_value()) << b.error().text;
  Running r(std::move(*b));
  EXPECT_NE(r.ReadToEnd().find("hello-conpty"), std::string::npos) << r.ReadToEnd();
  EXPECT_EQ(r.EndError(), kEndOfOutput);
  EXPECT_EQ(r.backend().Wait(), 0);
}

TEST(ConPty, ExitCodesAsUnsignedThirtyTwoBitValues) {
  struct Case {
    const char* script;
    std::int64_t code;
  };
  // 256 would come back as 0 if codes were cut to eight bits. The negative codes are the same 32
  // bits read without a sign: -1 is 0xFFFFFFFF, so 4294967295, and -2147483648 is 0x80000000, so
  // 2147483648. This is why the expected code is a 64-bit integer.
  const std::vector<Case> cases = {
      {"exit 0", 0},
      {"exit 7", 7},
      {"exit 255", 255},
      {"exit 256", 256},
      {"exit -1", 4294967295LL},
      {"exit -2147483648", 2147483648LL},
  };
  for (const auto& c : cases) {
    auto b = StartPty(Cmd(c.script));
    ASSERT_TRUE(b.has_value()) << c.script << ": " << b.error().text;
    Running r(std::move(*b));
    r.ReadToEnd();
    EXPECT_EQ(r.backend().Wait(), c.code) << c.script;
    // Every waiter gets the same code.
    EXPECT_EQ(r.backend().Wait(), c.code) << c.script;
  }
}

TEST(ConPty, InputReachesTheProgram) {
  // cmd.exe expands %X% when it parses the whole line, before set /p has run. X is not set then,
  // so the text stays as it is, and call expands it a second time, after the input was read.
  auto b = StartPty(Cmd("set /p X=? & call echo got-[%X%] & exit 3"));
  ASSERT_TRUE(b.has_value()) << b.error().text;
  Running r(std::move(*b));
  // The carriage return is the Enter key that completes the set /p line; without it the program
  // would go on waiting and ReadToEnd would block.
  EXPECT_TRUE(r.Write("typed\r"));
  const auto out = r.ReadToEnd();
  EXPECT_NE(out.find("got-[typed]"), std::string::npos) << out;
  EXPECT_EQ(r.backend().Wait(), 3);
  // The program has ended: input is refused.
  EXPECT_FALSE(r.Write("late\r"));
}

TEST(ConPty, InputFromTwoWritersKeepsEachWritersOrder) {
  // Each line is read by its own `set /p` and echoed back tagged.
  constexpr int kLines = 20;
  // The script reads 40 lines, one for each of the 20 that both writers send. With fewer writes
  // than reads cmd.exe would wait for input and never reach exit 0.
  std::string script;
  for (int i = 0; i < 2 * kLines; ++i) script += "set /p L=& call echo [%L%]& ";
  script += "exit 0";
  auto b = StartPty(Cmd(script));
  ASSERT_TRUE(b.has_value()) << b.error().text;
  Running r(std::move(*b));
  // The two writers may interleave their lines in any way. Each line goes out in a single Write
  // call, so the test also fails if the bytes of two lines are mixed, because a tag such as [b3]
  // would then be missing.
  std::thread other([&] {
    for (int i = 0; i < kLines; ++i) EXPECT_TRUE(r.Write("b" + std::to_string(i) + "\r"));
  });
  for (int i = 0; i < kLines; ++i) EXPECT_TRUE(r.Write("a" + std::to_string(i) + "\r"));
  other.join();
  const auto out = r.ReadToEnd();
  for (char w : {'a', 'b'}) {
    // Each search starts at the previous hit, so a tag that appears only earlier in the output
    // counts as missing. The brackets matter twice: [a1] cannot match inside [a10], and the
    // console's plain echo of the typed text has no brackets.
    std::size_t at = 0;
    for (int i = 0; i < kLines; ++i) {
      const std::string tag = std::string("[") + w + std::to_string(i) + "]";
      const auto found = out.find(tag, at);
      ASSERT_NE(found, std::string::npos) << tag << " in order in:\n" << out;
      at = found;
    }
  }
  EXPECT_EQ(r.backend().Wait(), 0);
}

TEST(ConPty, InputBeyondTheLimitIsRefusedWhole) {
  auto b = StartPty(Cmd("set /p X=& exit 0"));
  ASSERT_TRUE(b.has_value()) << b.error().text;
  Running r(std::move(*b));
  // One byte over the limit is enough to be refused. The writes after it show that the refusal
  // leaves the input usable: an empty write answers 0 bytes, and a short line still reaches set /p
  // and lets the program exit with 0.
  const std::vector<std::uint8_t> big(kInputLimit + 1, 'x');
  auto w = r.backend().Write(big);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().text, kInputFullText);
  EXPECT_EQ(r.backend().Write({}).value(), 0u);
  EXPECT_TRUE(r.Write("ok\r"));
  r.ReadToEnd();
  EXPECT_EQ(r.backend().Wait(), 0);
}

TEST(ConPty, KillEndsAWaitingProgramWithCodeOneAndTheOutput) {
  // Ending by itself would give 5.
  auto b = StartPty(Cmd("echo waiting-for-input & set /p X= & exit 5"));
  ASSERT_TRUE(b.has_value()) << b.error().text;
  Running r(std::move(*b));
  // Kill is sent only once the output proves that the script is running. Nothing is typed, so set
  // /p cannot finish and the script's own exit 5 stays out of reach.
  ASSERT_TRUE(r.WaitFor("waiting-for-input"));
  EXPECT_TRUE(r.backend().Kill().has_value());
  r.ReadToEnd();
  EXPECT_EQ(r.EndError(), kEndOfOutput);
  EXPECT_EQ(r.backend().Wait(), kKilledExitCode);
  EXPECT_TRUE(r.backend().Kill().has_value()) << "a second kill";
  EXPECT_FALSE(r.Write("x\r"));
}

// The processes whose parent is `parent` with the program file `exe`.
std::vector<DWORD> childrenOf(DWORD parent, const wchar_t* exe) {
  std::vector<DWORD> out;
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  // A failed snapshot looks like "no children" here. In the kill test below, the asserts on the
  // outer and inner process ids stop the test in that case.
  if (snap == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof pe;
  for (BOOL ok = ::Process32FirstW(snap, &pe); ok; ok = ::Process32NextW(snap, &pe)) {
    if (pe.th32ParentProcessID == parent && ::_wcsicmp(pe.szExeFile, exe) == 0) {
      out.push_back(pe.th32ProcessID);
    }
  }
  ::CloseHandle(snap);
  return out;
}

TEST(ConPty, KillEndsWhatTheProgramStartedToo) {
  // Other cmd.exe children of this process may exist already. The outer one is recognised below as
  // the process id that was not in this list.
  const auto before = childrenOf(::GetCurrentProcessId(), L"cmd.exe");
  // The outer cmd.exe takes the carets: the inner one gets the "&".
  auto b = StartPty(Cmd("cmd /c echo inner-ready ^& set /p X= ^& exit 6"));
  ASSERT_TRUE(b.has_value()) << b.error().text;
  Running r(std::move(*b));
  // The text comes from the inner cmd.exe, so once it is seen both processes exist and the lookups
  // below can find them.
  ASSERT_TRUE(r.WaitFor("inner-ready"));
  DWORD outer = 0;
  for (DWORD pid : childrenOf(::GetCurrentProcessId(), L"cmd.exe")) {
    if (std::find(before.begin(), before.end(), pid) == before.end()) outer = pid;
  }
  ASSERT_NE(outer, 0u);
  const auto inner = childrenOf(outer, L"cmd.exe");
  ASSERT_EQ(inner.size(), 1u);
  // The handle is opened before the kill, because it keeps the process object valid after the
  // process ends, while a bare process id could be gone or reused. SYNCHRONIZE is the access right
  // that waiting needs.
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, inner[0]);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(r.backend().Kill().has_value());
  // A process handle becomes signalled when its process ends, so a timeout here means that the
  // kill reached only the outer cmd.exe.
  EXPECT_EQ(::WaitForSingleObject(h, 30000), WAIT_OBJECT_0) << "the inner cmd.exe runs on";
  ::CloseHandle(h);
  r.ReadToEnd();
  EXPECT_EQ(r.backend().Wait(), kKilledExitCode);
}

TEST(ConPty, KillAfterTheExitWasSeenKeepsTheRealCode) {
  auto b = StartPty(Cmd("exit 7"));
  ASSERT_TRUE(b.has_value()) << b.error().text;
  Running r(std::move(*b));
  r.ReadToEnd();
  // This Wait sees the real code before Kill is called. The Wait after the kill must repeat 7 and
  // not answer kKilledExitCode.
  EXPECT_EQ(r.backend().Wait(), 7);
  EXPECT_TRUE(r.backend().Kill().has_value());
  EXPECT_EQ(r.backend().Wait(), 7);
  // Running's destructor calls Kill and Close once more after these two, so both have to accept a
  // backend that is already closed.
  EXPECT_TRUE(r.backend().Close().has_value());
  EXPECT_TRUE(r.backend().Close().has_value()) << "a second close";
}

// Wine answers ResizePseudoConsole with E_NOTIMPL: the error comes back as
// it is. On Windows the resize succeeds. Once the console is closed a
// resize does nothing and answers no error.
TEST(ConPty, ResizeAnswersTheConsolesVerdictNotImplementedUnderWine) {
  auto b = StartPty(Cmd("echo sized & set /p X="));
  ASSERT_TRUE(b.has_value()) << b.error().text;
  Running r(std::move(*b));
  // The script then waits in set /p, so the console is still open for both resizes.
  ASSERT_TRUE(r.WaitFor("sized"));
  for (auto [cols, rows] : {std::pair<std::uint16_t, std::uint16_t>{100, 30}, {0, 0}}) {
    const auto got = r.backend().Resize(cols, rows);
    if (testing::UnderWine()) {
      ASSERT_FALSE(got.has_value());
      // rfind with position 0 can match only at the very start, so a result of 0 means that the
      // text begins with this prefix.
      EXPECT_EQ(got.error().text.rfind("ResizePseudoConsole: ", 0), 0u) << got.error().text;
      EXPECT_NE(got.error().text.find("implemented"), std::string::npos) << got.error().text;
    } else {
      EXPECT_TRUE(got.has_value()) << got.error().text;
    }
  }
  // The kill ends the output and ReadToEnd waits for that end. Only then does the last resize meet
  // a closed console, where it has to succeed under Wine as well.
  EXPECT_TRUE(r.backend().Kill().has_value());
  r.ReadToEnd();
  EXPECT_TRUE(r.backend().Resize(80, 24).has_value()) << "after the console closed";
}

TEST(ConPty, AZeroSizeMakesAOneByOneConsole) {
  // Both zeros replace the 200 by 40 that Cmd sets. Exit code 9 shows that the program really ran
  // in the resulting console.
  auto o = Cmd("exit 9");
  o.cols = 0;
  o.rows = 0;
  auto b = StartPty(o);
  ASSERT_TRUE(b.has_value()) << b.error().text;
  Running r(std::move(*b));
  r.ReadToEnd();
  EXPECT_EQ(r.backend().Wait(), 9);
}

TEST(ConPty, EnvironmentBlockAndWorkingFolderReachTheProcess) {
  // The spaces in the folder name check that the working folder is passed on unsplit.
  const auto dir = std::filesystem::temp_directory_path() / "corvane conpty cwd";
  std::filesystem::create_directories(dir);
  // cd without an argument prints the current folder. The 200 columns that Cmd asks for help to
  // keep the path on one line, where a wrap could break the search for it.
  auto o = Cmd("echo [%CORVANE_PROBE%] [%TERM%] & cd");
  o.env.push_back("CORVANE_PROBE=probe-value");
  o.env.push_back("TERM=dumb");  // the later entry wins over EnrichedEnv's
  o.cwd = dir.string();
  auto b = StartPty(o);
  ASSERT_TRUE(b.has_value()) << b.error().text;
  Running r(std::move(*b));
  const auto out = r.ReadToEnd();
  EXPECT_NE(out.find("[probe-value]"), std::string::npos) << out;
  EXPECT_NE(out.find("corvane conpty cwd"), std::string::npos) << out;
  EXPECT_EQ(r.backend().Wait(), 0);

  // EnrichedEnv itself declares the colour terminal.
  auto o2 = Cmd("echo [%TERM%] [%COLORTERM%]");
  Running r2(std::move(StartPty(o2).value()));
  const auto out2 = r2.ReadToEnd();
  EXPECT_NE(out2.find("[xterm-256color] [truecolor]"), std::string::npos) << out2;
  // Windows does not remove a folder that is some process's working folder, so this comes after
  // the first program has ended.
  std::filesystem::remove_all(dir);
}

// The program is looked up on the search path the process gets, with the
// extensions of its PATHEXT: a batch file found there runs.
TEST(ConPty, TheProgramIsFoundOnTheProcesssSearchPathWithPathext) {
  const auto dir = std::filesystem::temp_directory_path() / "corvane-conpty-pathext";
  std::filesystem::create_directories(dir);
  // The stream is a temporary, so the file is written out and closed at the end of this statement,
  // before anything tries to run it.
  std::ofstream(dir / "corvane-tool.cmd") << "@echo off\r\necho tool-ran-[%1]\r\nexit /b 3\r\n";
  StartOptions o = Cmd("");
  o.program = "corvane-tool";
  o.args = {"arg1"};
  for (auto& e : o.env) {
    // Windows often spells the name "Path", so the compare ignores case and the entry keeps its
    // own spelling: "Path=C:\x" becomes "Path=", the test folder, then ";C:\x". PATHEXT= is not
    // hit, as its fifth character is E and not the equals sign.
    if (win::EqualFold(e.substr(0, 5), "PATH="))
      e = e.substr(0, 5) + dir.string() + ";" + e.substr(5);
  }
  // The folder holds no corvane-tool.exe, so the lookup has to go on to the second extension,
  // .CMD.
  o.env.push_back("PATHEXT=.EXE;.CMD");
  auto b = StartPty(o);
  ASSERT_TRUE(b.has_value()) << b.error().text;
  Running r(std::move(*b));
  const auto out = r.ReadToEnd();
  EXPECT_NE(out.find("tool-ran-[arg1]"), std::string::npos) << out;
  EXPECT_EQ(r.backend().Wait(), 3);
  std::filesystem::remove_all(dir);
}

TEST(ConPty, StartFailuresAnswerTheirErrorAndLeaveNothing) {
  struct Case {
    const char* name;
    StartOptions opts;
    std::string prefix;
  };
  StartOptions missing = Cmd("");
  missing.program = "no-such-program-corvane";
  missing.args = {};
  // The length 8 is needed to keep the NUL and the b after it; without it the string would end at
  // the NUL, after six characters.
  StartOptions nul = Cmd(std::string("echo a\0b", 8));
  StartOptions empty = Cmd("");
  empty.program = "";
  StartOptions noDir = Cmd("exit 0");
  noDir.cwd = "C:\\no\\such\\folder\\corvane";
  // The first prefix has the name as given, because the lookup found no file for it. In the last
  // case the lookup succeeds and only the folder is wrong, so the full path of cmd.exe appears.
  const std::vector<Case> cases = {
      {"missing program", missing, "CreateProcess(no-such-program-corvane): "},
      {"NUL in an argument", nul, "invalid argument: "},
      {"no program", empty, "no program to run"},
      // The program as found on the search path names the failure.
      {"missing working folder", noDir, "CreateProcess(C:\\windows\\system32\\cmd.exe): "},
  };
  for (const auto& c : cases) {
    auto b = StartPty(c.opts);
    ASSERT_FALSE(b.has_value()) << c.name;
    // Without case: the system folder's spelling differs between systems.
    EXPECT_TRUE(win::EqualFold(b.error().text.substr(0, c.prefix.size()), c.prefix))
        << c.name << ": " << b.error().text;
  }
  // Still able to start after the failures.
  Running r(std::move(StartPty(Cmd("exit 4")).value()));
  r.ReadToEnd();
  EXPECT_EQ(r.backend().Wait(), 4);
}

TEST(ConPty, ABackendDroppedWhileRunningEndsItsProcess) {
  // The test compares against this count, so cmd.exe children that were already there do not
  // matter.
  const int before = liveChildren(L"cmd.exe");
  ASSERT_GE(before, 0);
  auto b = StartPty(Cmd("set /p X="));
  ASSERT_TRUE(b.has_value()) << b.error().text;
  // There is no polling: the process has to exist by the time StartPty returns.
  EXPECT_EQ(liveChildren(L"cmd.exe"), before + 1);
  // The arrow reaches the unique_ptr inside the result, so this destroys the backend and leaves a
  // null pointer behind. The count right after it holds only if the destructor returns after the
  // process has ended.
  b->reset();  // no reader ever ran: the destructor kills, waits, releases
  EXPECT_EQ(liveChildren(L"cmd.exe"), before);
}

}  // namespace
}  // namespace corvane::pty
