// The POSIX backend with real programs: exit codes, the terminal the program
// gets, what it inherits, kills of whole process groups, resizes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "pty/backend.h"
#include "pty/shell_env.h"

namespace corvane::pty {
namespace {

StartOptions sh(std::string script) {
  StartOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", std::move(script)};
  o.cols = 80;
  o.rows = 24;
  o.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  return o;
}

// Everything the backend outputs until the end of output.
std::string readAll(PtyBackend& p) {
  std::string out;
  std::vector<std::uint8_t> buf(4096);
  for (;;) {
    auto n = p.Read(buf);
    if (!n) {
      EXPECT_TRUE(IsEndOfOutput(n.error())) << n.error().text;
      return out;
    }
    out.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

// Reads until `needle` has been seen; the output so far.
std::string readUntil(PtyBackend& p, std::string_view needle) {
  std::string out;
  std::vector<std::uint8_t> buf(4096);
  while (out.find(needle) == std::string::npos) {
    auto n = p.Read(buf);
    if (!n) break;
    out.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  return out;
}

Result<std::size_t> write(PtyBackend& p, std::string_view s) {
  return p.Write(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// Whether process `pid` (any process, not only a child) ends within
// `timeout`: gone, or a zombie waiting for its parent. Waits on a process
// descriptor, which becomes readable when the process has exited.
bool endsWithin(pid_t pid, std::chrono::milliseconds timeout) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  const int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
  ::close(fd);
  return r == 1;
}

constexpr auto kEndWait = std::chrono::seconds(10);

struct ExitCase {
  const char* name;
  std::string script;
  std::int64_t code;
};

TEST(PosixPty, ExitCodes) {
  const std::vector<ExitCase> cases = {
      {"normal exit", "exit 0", 0},
      {"non-zero exit", "exit 7", 7},
      {"exit code above 127", "exit 200", 200},
      {"killed by SIGTERM", "kill -TERM $$", 128 + SIGTERM},
      {"killed by SIGKILL", "kill -KILL $$", 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    auto p = StartPty(sh(c.script));
    ASSERT_TRUE(p) << c.name << ": " << p.error().text;
    readAll(**p);
    EXPECT_EQ((*p)->Wait(), c.code) << c.name;
    EXPECT_EQ((*p)->Wait(), c.code) << c.name << ": a second Wait";
    EXPECT_TRUE((*p)->Close()) << c.name;
  }
}

TEST(PosixPty, OutputUpToTheExitIsReadWhole) {
  auto p = StartPty(sh("i=0; while [ $i -lt 2000 ]; do echo line$i; i=$((i+1)); done"));
  ASSERT_TRUE(p) << p.error().text;
  const std::string out = readAll(**p);
  EXPECT_EQ((*p)->Wait(), 0);
  EXPECT_NE(out.find("line0\r\n"), std::string::npos);
  EXPECT_TRUE(out.ends_with("line1999\r\n")) << out.substr(out.size() > 40 ? out.size() - 40 : 0);
}

TEST(PosixPty, ProgramIsASessionLeaderWithTheTerminalAsControllingTerminal) {
  auto p =
      StartPty(sh("read pid comm state ppid pgrp sid rest < /proc/self/stat;"
                  "[ \"$pid\" = \"$sid\" ] && [ \"$pid\" = \"$pgrp\" ] && echo LEADER;"
                  "[ -t 0 ] && [ -t 1 ] && [ -t 2 ] && echo TTY012;"
                  "(echo CTTY > /dev/tty) 2>/dev/null;"
                  "echo TERMSIZE $(stty size)"));
  ASSERT_TRUE(p) << p.error().text;
  const std::string out = readAll(**p);
  EXPECT_NE(out.find("LEADER"), std::string::npos) << out;
  EXPECT_NE(out.find("TTY012"), std::string::npos) << out;
  EXPECT_NE(out.find("CTTY"), std::string::npos) << out;
  EXPECT_NE(out.find("TERMSIZE 24 80"), std::string::npos) << out;
  (*p)->Wait();
}

TEST(PosixPty, ProgramInheritsOnlyItsThreeStandardDescriptorsAndDefaultSignals) {
  // A descriptor of the service opened without close-on-exec, and a signal
  // the service ignores.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  struct sigaction ign {
  }, old{};
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ign, &old);
  auto p =
      StartPty(sh("ls /proc/$$/fd | tr '\\n' ' '; echo;"
                  "grep SigIgn /proc/$$/status"));
  ::sigaction(SIGINT, &old, nullptr);
  ::close(leaked);
  ASSERT_TRUE(p) << p.error().text;
  const std::string out = readAll(**p);
  // The shell's own descriptors: 0, 1, 2 and the pipe to tr (and ls's).
  EXPECT_EQ(out.find(" " + std::to_string(leaked) + " "), std::string::npos) << out;
  EXPECT_NE(out.find("0 1 2"), std::string::npos) << out;
  // sh ignores nothing of itself with -c; SIGINT (bit 2) must not be ignored.
  const auto ign_at = out.find("SigIgn:");
  ASSERT_NE(ign_at, std::string::npos) << out;
  const std::string mask = out.substr(ign_at + 7, out.find('\r', ign_at) - ign_at - 7);
  EXPECT_EQ(std::stoull(mask, nullptr, 16) & (1ull << (SIGINT - 1)), 0u) << mask;
  (*p)->Wait();
}

TEST(PosixPty, ProgramGetsExactlyTheGivenEnvironmentAndFolder) {
  auto o = sh("echo ENV[$TERM][$HOME][$(pwd)]");
  o.env = EnrichEnv({"PATH=/usr/bin:/bin", "HOME=/nonexistent-home", "TERM=dumb"},
                    "/nonexistent-home", [](const std::string&) { return false; });
  o.cwd = "/tmp";
  auto p = StartPty(o);
  ASSERT_TRUE(p) << p.error().text;
  EXPECT_NE(readAll(**p).find("ENV[xterm-256color][/nonexistent-home][/tmp]"), std::string::npos);
  (*p)->Wait();
}

struct StartFailureCase {
  const char* name;
  StartOptions opts;
  std::string text;
};

TEST(PosixPty, StartFailuresSayWhyAndLeaveNothing) {
  StartOptions missing = sh("true");
  missing.program = "corvane-no-such-program";
  // A file without execute bits (refused even to root).
  const std::string plain = "/tmp/corvane-pty-plain-" + std::to_string(::getpid());
  { std::ofstream(plain) << "echo hi\n"; }
  StartOptions notExec = sh("true");
  notExec.program = plain;
  StartOptions badDir = sh("true");
  badDir.cwd = "/nonexistent-folder-for-corvane";
  const std::vector<StartFailureCase> cases = {
      {"not on PATH", missing, "\"corvane-no-such-program\": executable file not found in $PATH"},
      {"not executable", notExec, "exec " + plain + ": Permission denied"},
      {"no such folder", badDir,
       "chdir /nonexistent-folder-for-corvane: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto p = StartPty(c.opts);
    ASSERT_FALSE(p) << c.name;
    EXPECT_NE(p.error().text.find(c.text), std::string::npos) << c.name << ": " << p.error().text;
  }
  std::remove(plain.c_str());
  // No child left, reaped or not.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(PosixPty, KillEndsTheWholeProcessGroupAndTheOutput) {
  auto p = StartPty(sh("sleep 1000 & echo BG:$!; wait"));
  ASSERT_TRUE(p) << p.error().text;
  const std::string out = readUntil(**p, "\r\n");
  const auto at = out.find("BG:");
  ASSERT_NE(at, std::string::npos) << out;
  const pid_t bg = std::stoi(out.substr(at + 3));
  EXPECT_TRUE((*p)->Kill());
  readAll(**p);
  EXPECT_EQ((*p)->Wait(), 128 + SIGKILL);
  (*p)->Close();
  EXPECT_TRUE(endsWithin(bg, kEndWait));
  EXPECT_TRUE((*p)->Kill()) << "a second kill after the reap";
}

TEST(PosixPty, KillReachesTheForegroundJobOfAJobControlShell) {
  StartOptions o;
  o.program = "/bin/bash";
  o.args = {"--norc", "--noprofile", "-i"};
  o.env = {"PATH=/usr/bin:/bin", "PS1=$ "};
  o.cols = 80;
  o.rows = 24;
  auto p = StartPty(o);
  ASSERT_TRUE(p) << p.error().text;
  // The job execs sleep under the pid it printed, in a process group of its
  // own (bash's job control).
  ASSERT_TRUE(write(**p, "sh -c 'echo FG:$$:; exec sleep 1000'\n"));
  // The terminal echoes the line typed in ("FG:$$:"); the job prints digits.
  std::string out;
  std::size_t at = std::string::npos;
  while (at == std::string::npos) {
    const std::string more = readUntil(**p, ":\r\n");
    ASSERT_FALSE(more.empty()) << out;
    out += more;
    for (auto f = out.find("FG:"); f != std::string::npos; f = out.find("FG:", f + 1)) {
      if (f + 3 < out.size() && std::isdigit(static_cast<unsigned char>(out[f + 3]))) at = f;
    }
  }
  const pid_t fg = std::stoi(out.substr(at + 3));
  EXPECT_TRUE((*p)->Kill());
  readAll(**p);
  (*p)->Wait();
  (*p)->Close();
  EXPECT_TRUE(endsWithin(fg, kEndWait));
}

TEST(PosixPty, OutputEndsWithTheProgramEvenWhenABackgroundJobHoldsTheTerminal) {
  auto p = StartPty(sh("sleep 1000 & echo BG:$!"));
  ASSERT_TRUE(p) << p.error().text;
  const std::string out = readAll(**p);
  const auto at = out.find("BG:");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ((*p)->Wait(), 0);
  // The hang-up ends what was left on the terminal.
  (*p)->Close();
  const pid_t bg = std::stoi(out.substr(at + 3));
  if (!endsWithin(bg, kEndWait)) {
    ADD_FAILURE() << "the hang-up left the background job running";
    ::kill(bg, SIGKILL);
  }
}

TEST(PosixPty, ResizeReachesTheProgram) {
  auto p = StartPty(sh("while read l; do echo SIZE $(stty size); done"));
  ASSERT_TRUE(p) << p.error().text;
  struct Step {
    std::uint16_t cols, rows;
    std::string want;
  };
  for (const Step& s : {Step{100, 40, "SIZE 40 100"}, Step{0, 0, "SIZE 1 1"},
                        Step{65535, 65535, "SIZE 65535 65535"}}) {
    ASSERT_TRUE((*p)->Resize(s.cols, s.rows));
    ASSERT_TRUE(write(**p, "\n"));
    EXPECT_NE(readUntil(**p, s.want).find(s.want), std::string::npos) << s.want;
  }
  (*p)->Kill();
  readAll(**p);
  (*p)->Wait();
  (*p)->Close();
  EXPECT_TRUE((*p)->Resize(10, 10)) << "a closed terminal ignores resizes";
  EXPECT_FALSE(write(**p, "x")) << "a closed terminal refuses input";
}

TEST(PosixPty, WriteNeverWaitsForAProgramThatDoesNotRead) {
  auto p = StartPty(sh("sleep 1000"));
  ASSERT_TRUE(p) << p.error().text;
  const std::string block(4096, 'x');
  bool full = false;
  for (int i = 0; i < 1024 && !full; ++i) {
    auto n = write(**p, block);
    if (!n) {
      EXPECT_EQ(n.error().text, kInputFullText);
      full = true;
    }
  }
  EXPECT_TRUE(full) << "4 MiB of input went into a terminal nobody reads";
  (*p)->Kill();
  readAll(**p);
  (*p)->Wait();
}

// Kills the backend unless done before the deadline, so that a Read that
// would wait forever ends the test instead.
class KillAfter {
 public:
  KillAfter(PtyBackend& p, std::chrono::seconds limit)
      : t_([this, &p, limit] {
          std::unique_lock lock(mu_);
          if (!cv_.wait_for(lock, limit, [this] { return done_; })) (void)p.Kill();
        }) {}
  ~KillAfter() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    t_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread t_;
};

// A folder of its own for one test's files.
std::filesystem::path testFolder() {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("corvane-pty-input-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::string fileText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Block `seq` of writer `w`: who and which in front, then bytes of every
// value (control characters included) that differ from block to block.
constexpr std::size_t kBlock = 1024;
std::string inputBlock(int w, int seq) {
  std::string b(kBlock, '\0');
  b[0] = static_cast<char>(w);
  b[1] = static_cast<char>(seq >> 8);
  b[2] = static_cast<char>(seq & 0xff);
  std::uint32_t x = static_cast<std::uint32_t>(w * 7919 + seq * 104729 + 1);
  for (std::size_t i = 3; i < b.size(); ++i) {
    x = x * 1664525u + 1013904223u;
    b[i] = static_cast<char>(x >> 24);
  }
  return b;
}

// The program takes every byte as it comes (no line editing, no echo, no
// signal characters) and then stays busy a second before reading, so most
// of the input must wait outside the terminal.
constexpr const char* kRawTerminal = "stty raw -echo -iexten -ixoff; echo ready; ";

TEST(PosixPty, InputForABusyProgramArrivesWholeAndInOrderFromTwoWriters) {
  const auto dir = testFolder();
  constexpr int kBlocksEach = 128;  // two writers: 256 KiB in all
  const std::size_t total = 2 * kBlocksEach * kBlock;
  auto p = StartPty(sh(std::string(kRawTerminal) + "sleep 1; head -c " + std::to_string(total) +
                       " > '" + (dir / "got").string() + "'; echo done"));
  ASSERT_TRUE(p) << p.error().text;
  KillAfter guard(**p, std::chrono::seconds(20));
  ASSERT_NE(readUntil(**p, "ready").find("ready"), std::string::npos);

  std::vector<std::string> refusals[2];
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      for (int seq = 0; seq < kBlocksEach; ++seq) {
        const std::string b = inputBlock(w, seq);
        auto n = write(**p, b);
        if (!n)
          refusals[w].push_back(n.error().text);
        else if (*n != b.size())
          refusals[w].push_back("short: " + std::to_string(*n));
      }
    });
  }
  const std::string out = readUntil(**p, "done");
  for (auto& t : writers) t.join();
  EXPECT_TRUE(refusals[0].empty() && refusals[1].empty())
      << (refusals[0].empty() ? refusals[1].front() : refusals[0].front());
  ASSERT_NE(out.find("done"), std::string::npos) << "the program did not get all its input";

  const std::string got = fileText(dir / "got");
  ASSERT_EQ(got.size(), total);
  int next[2] = {0, 0};
  for (std::size_t off = 0; off < got.size(); off += kBlock) {
    const int w = static_cast<unsigned char>(got[off]);
    ASSERT_TRUE(w == 0 || w == 1) << "block at " << off << " is torn";
    ASSERT_EQ(got.compare(off, kBlock, inputBlock(w, next[w])), 0)
        << "block at " << off << " is not writer " << w << "'s block " << next[w];
    ++next[w];
  }
  EXPECT_EQ(next[0], kBlocksEach);
  EXPECT_EQ(next[1], kBlocksEach);
  (*p)->Wait();
  std::filesystem::remove_all(dir);
}

TEST(PosixPty, InputBeyondTheLimitIsRefusedWholeAndWhatWasAcceptedArrives) {
  const auto dir = testFolder();
  const auto fifo = dir / "count";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Reads nothing until the test says how much it accepted.
  auto p = StartPty(sh(std::string(kRawTerminal) + "read n < '" + fifo.string() +
                       "'; head -c $n > '" + (dir / "got").string() + "'; echo done"));
  ASSERT_TRUE(p) << p.error().text;
  KillAfter guard(**p, std::chrono::seconds(20));
  ASSERT_NE(readUntil(**p, "ready").find("ready"), std::string::npos);

  std::string accepted;
  int refused = 0;
  // 64 KiB blocks, then small ones that may still fit after the refusals.
  std::vector<std::size_t> sizes(40, 64 * 1024);
  sizes.insert(sizes.end(), {10, 1});
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::string b(sizes[i], static_cast<char>('a' + i % 26));
    auto n = write(**p, b);
    if (n) {
      EXPECT_EQ(*n, b.size());
      accepted += b;
    } else {
      EXPECT_EQ(n.error().text, kInputFullText);
      ++refused;
    }
  }
  EXPECT_GT(refused, 0) << "2.5 MiB were accepted for a program that does not read";
  EXPECT_GE(accepted.size(), kInputLimit - 64 * 1024) << "refused before the limit";

  { std::ofstream(fifo) << accepted.size() << "\n"; }
  const std::string out = readUntil(**p, "done");
  ASSERT_NE(out.find("done"), std::string::npos) << "the program did not get all its input";
  const std::string got = fileText(dir / "got");
  EXPECT_EQ(got.size(), accepted.size());
  EXPECT_TRUE(got == accepted) << "the input arrived changed, torn or out of order";
  (*p)->Wait();
  readAll(**p);
  EXPECT_FALSE(write(**p, "x")) << "input for an ended program is refused";
  std::filesystem::remove_all(dir);
}

TEST(PosixPty, KillDropsWaitingInput) {
  auto p = StartPty(sh("sleep 1000"));
  ASSERT_TRUE(p) << p.error().text;
  const std::string block(64 * 1024, 'x');
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(write(**p, block));
  (*p)->Kill();
  readAll(**p);
  EXPECT_EQ((*p)->Wait(), 128 + SIGKILL);
  EXPECT_FALSE(write(**p, "x")) << "input after a kill is refused";
}

TEST(PosixPty, DroppingABackendReapsItsProcess) {
  {
    auto p = StartPty(sh("sleep 1000"));
    ASSERT_TRUE(p) << p.error().text;
  }
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace corvane::pty
