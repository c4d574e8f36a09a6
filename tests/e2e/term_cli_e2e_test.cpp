// corvane-client's "term" as a person uses it: the real binary on a
// pseudo-terminal of the test's own (its controlling terminal), attached to
// the real corvaned. The terminal's mode is read back through the master.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "client/session.h"
#include "e2e/host_process.h"
#include "protocol/json.h"
#include "protocol/message_types.h"
#include "protocol/records.h"

namespace corvane {
namespace {

using testing::FreshDir;
using testing::HostProcess;

constexpr const char* kPin = "AB2C3D4E";
constexpr auto kPatience = std::chrono::seconds(15);

// corvane-client running on a fresh pseudo-terminal of `cols` x `rows`.
class ClientOnPty {
 public:
  ClientOnPty(std::vector<std::string> args, std::uint16_t cols, std::uint16_t rows) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const std::string slave = ptsname(master_);
    resize(cols, rows);
    std::vector<char*> argv;
    args.insert(args.begin(), CORVANE_BIN_DIR "/corvane-client");
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      int s = open(slave.c_str(), O_RDWR);
      if (s < 0 || ioctl(s, TIOCSCTTY, 0) != 0) _exit(120);
      dup2(s, 0);
      dup2(s, 1);
      dup2(s, 2);
      if (s > 2) close(s);
      execv(argv[0], argv.data());
      _exit(121);
    }
  }
  ~ClientOnPty() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  // Types as a person does: once the client has its terminal in raw mode
  // (keys typed before that are echoed by the local line discipline too).
  void type(std::string_view s) {
    if (!typed_) {
      ASSERT_TRUE(readUntil([&] { return !cooked(); })) << "the client never went raw";
      typed_ = true;
    }
    ASSERT_EQ(write(master_, s.data(), s.size()), (ssize_t)s.size());
  }
  void resize(std::uint16_t cols, std::uint16_t rows) {
    winsize ws{};
    ws.ws_col = cols;
    ws.ws_row = rows;
    ioctl(master_, TIOCSWINSZ, &ws);
  }
  // Whether the terminal is in its usual line mode (not raw).
  bool cooked() const {
    termios t{};
    if (tcgetattr(master_, &t) != 0) return false;
    return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG);
  }

  // Reads the screen until `text` appears after `from` (true) or time runs out.
  bool sees(const std::string& text, std::size_t from = 0) {
    return readUntil([&] { return screen.find(text, from) != std::string::npos; });
  }
  // The exit status once the process has ended (reading what it still writes).
  std::optional<int> exitStatus() {
    readUntil([&] {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
      return status_.has_value();
    });
    if (!status_) return std::nullopt;
    drain();
    if (WIFEXITED(*status_)) return WEXITSTATUS(*status_);
    return -WTERMSIG(*status_);
  }
  pid_t pid() const { return pid_; }

  std::string screen;

 private:
  template <class Pred>
  bool readUntil(Pred done) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{master_, POLLIN, 0};
      // Short waits: the process's end is noticed through waitpid.
      if (poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 20))) > 0) readOnce();
    }
    return true;
  }
  void drain() {
    pollfd p{master_, POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && readOnce()) {
    }
  }
  bool readOnce() {
    char buf[4096];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    screen.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  std::optional<int> status_;
  bool typed_ = false;
};

class TermCliE2E : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(host_.port(), 0) << host_.banner_failure(); }
  void TearDown() override {
    host_.Stop();
    for (const auto& d : {hostDir_, clientDir_}) std::filesystem::remove_all(d);
    std::filesystem::remove(hostDir_.string() + ".stderr");
  }
  std::vector<std::string> args(std::vector<std::string> rest) {
    std::vector<std::string> a = {"-pin", kPin, "-config-dir", clientDir_.string(),
                                  "127.0.0.1:" + std::to_string(host_.port())};
    a.insert(a.end(), rest.begin(), rest.end());
    return a;
  }
  std::vector<protocol::TermSessionInfo> sessions() {
    client::Options o;
    o.port = host_.port();
    o.configDir = clientDir_;
    auto s = client::Session::Connect(o);
    if (!s) return {};
    auto a = (*s)->Request(protocol::msg::kListState, "ls", protocol::RawJson{});
    if (!a) return {};
    auto snap = protocol::FromJson<protocol::StateSnapshot>(a->payload.text);
    return snap ? snap->sessions : std::vector<protocol::TermSessionInfo>{};
  }

  std::filesystem::path hostDir_ = FreshDir("cli-host");
  std::filesystem::path clientDir_ = FreshDir("cli-client");
  HostProcess host_{hostDir_, {"-pin", kPin}};
};

TEST_F(TermCliE2E, RunsACommandInRawModeAndEndsWithItsExitCode) {
  ClientOnPty c(args({"term", "-new", "--", "/bin/sh", "-c",
                      "stty size; printf READY; read x; printf \"bye-$x\"; exit 3"}),
                77, 21);
  ASSERT_TRUE(c.sees("READY")) << c.screen;
  EXPECT_NE(c.screen.find("21 77"), std::string::npos) << c.screen;  // the local size
  EXPECT_FALSE(c.cooked());
  c.type("ok\r");
  EXPECT_EQ(c.exitStatus(), 3) << c.screen;
  // The last output came before the end, and the terminal is as it was.
  EXPECT_NE(c.screen.find("bye-ok"), std::string::npos) << c.screen;
  EXPECT_TRUE(c.cooked());
}

TEST_F(TermCliE2E, TildeDotDetachesAndTheSessionRunsOn) {
  ClientOnPty c(args({"term", "-new", "--", "/bin/cat"}), 80, 24);
  c.type("abc\r");
  ASSERT_TRUE(c.sees("abc\r\nabc")) << c.screen;
  c.type("x~.y\r");  // not at a line start: passes through
  ASSERT_TRUE(c.sees("x~.y\r\nx~.y")) << c.screen;
  c.type("~.");
  EXPECT_EQ(c.exitStatus(), 0) << c.screen;
  EXPECT_NE(c.screen.find("[detached from pty-1]"), std::string::npos) << c.screen;
  EXPECT_TRUE(c.cooked());
  auto l = sessions();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_TRUE(l[0].running);
  EXPECT_EQ(l[0].clients, 0);

  // Attaching again shows the history first.
  ClientOnPty again(args({"term", "pty-1"}), 80, 24);
  ASSERT_TRUE(again.sees("x~.y\r\nx~.y")) << again.screen;
}

TEST_F(TermCliE2E, AWindowChangeResizesTheSession) {
  ClientOnPty c(args({"term", "-new", "--", "/bin/sh", "-c",
                      "while read l; do echo \"size $(stty size)\"; done"}),
                90, 30);
  c.type("\r");
  ASSERT_TRUE(c.sees("size 30 90")) << c.screen;
  const std::size_t mark = c.screen.size();
  c.resize(70, 20);  // the kernel sends SIGWINCH to the client
  const auto end = std::chrono::steady_clock::now() + kPatience;
  bool resized = false;
  while (!resized && std::chrono::steady_clock::now() < end) {
    auto l = sessions();
    resized = l.size() == 1 && l[0].cols == 70 && l[0].rows == 20;
  }
  ASSERT_TRUE(resized);
  c.type("\r");
  EXPECT_TRUE(c.sees("size 20 70", mark)) << c.screen;
}

TEST_F(TermCliE2E, ATerminationSignalRestoresTheTerminal) {
  ClientOnPty c(args({"term", "-new", "--", "/bin/cat"}), 80, 24);
  c.type("up\r");
  ASSERT_TRUE(c.sees("up\r\nup")) << c.screen;
  EXPECT_FALSE(c.cooked());
  kill(c.pid(), SIGTERM);
  EXPECT_EQ(c.exitStatus(), 128 + SIGTERM) << c.screen;
  EXPECT_TRUE(c.cooked());
}

}  // namespace
}  // namespace corvane
