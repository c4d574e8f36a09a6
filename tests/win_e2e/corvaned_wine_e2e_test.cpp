// corvaned.exe, the Windows build, under wine64 on loopback, and the Linux
// client of this project talking to it: the banner and the info document of
// a Windows host, pairing with the fixed code, the sealed loop, the state
// snapshot, and a trusted return (the trust store written on the Windows
// side). Run by `make test-windows` inside scripts/win-test-env, which gives
// the Wine prefix and X server; CORVANE_WIN_CORVANED names the exe.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/session.h"
#include "e2e/device_options.h"
#include "e2e/host_process.h"
#include "protocol/json.h"
#include "protocol/media_frame.h"
#include "protocol/message_types.h"
#include "protocol/messages.h"

extern char** environ;

namespace corvane {
namespace {

using testing::DeviceOptions;
using testing::FreshDir;
using ::testing::HasSubstr;

constexpr const char* kPin = "AB2C3D4E";

std::string WineProgram() {
  for (const char* p : {"/usr/bin/wine64", "/usr/lib/wine/wine64"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return "wine64";
}

// A Unix path as the Windows program sees it: on Wine's Z: drive.
std::string OnDriveZ(const std::filesystem::path& p) {
  std::string s = "Z:" + p.string();
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

// A Windows program of the test build under wine64 (beside corvaned.exe),
// its standard input a pipe that ends it, its output read up to a line.
class WineChild {
 public:
  WineChild(const std::string& exeName, const std::string& untilLine) {
    const char* host = std::getenv("CORVANE_WIN_CORVANED");
    if (host == nullptr) return;
    std::vector<std::string> args = {
        WineProgram(), (std::filesystem::path(host).parent_path() / exeName).string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    FILE* f = ::fdopen(out[0], "r");
    char line[512];
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
      output_ += line;
      if (std::string(line).starts_with(untilLine)) {
        ready_ = true;
        break;
      }
    }
    out_ = f;
  }
  ~WineChild() {
    if (in_ >= 0) ::close(in_);  // the end of its input ends it
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (out_ != nullptr) std::fclose(out_);
  }
  bool ready() const { return ready_; }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  FILE* out_ = nullptr;
  bool ready_ = false;
  std::string output_;
};

// The listening port from a console's rendering of the banner: Wine's
// console draws it with cursor moves between the characters, so the escape
// sequences are dropped and the digits after "Port" taken; 0 when the
// output ends or `timeout` passes first.
int ReadConsolePort(int fd, std::chrono::milliseconds timeout, std::string& seen) {
  using Steady = std::chrono::steady_clock;
  const auto deadline = Steady::now() + timeout;
  std::string plain;
  bool inEscape = false;
  for (;;) {
    const auto at = plain.find("Port");
    if (at != std::string::npos) {
      std::size_t i = at + 4;
      while (i < plain.size() && !std::isdigit(static_cast<unsigned char>(plain[i]))) ++i;
      std::size_t j = i;
      while (j < plain.size() && std::isdigit(static_cast<unsigned char>(plain[j]))) ++j;
      // The digits end where the next line's text begins.
      if (j > i && j < plain.size()) return std::atoi(plain.substr(i, j - i).c_str());
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
    if (left.count() <= 0) return 0;
    pollfd pfd{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return 0;
    seen.append(buf, static_cast<std::size_t>(n));
    for (ssize_t k = 0; k < n; ++k) {
      const char c = buf[k];
      if (inEscape) {
        // A control sequence ends with its final byte (@ to ~), after "[".
        if (c != '[' && c >= '@' && c <= '~') inEscape = false;
      } else if (c == '\x1b') {
        inEscape = true;
      } else if (c != '\r') {
        plain += c;
      }
    }
  }
}

// corvaned.exe under wine64 with the test flags; stopped when it goes.
class WineHost {
 public:
  // With `console`, the host runs under script(1): its standard handles are
  // a terminal, which Wine makes its console (a pseudo console's program
  // writes to the parent's handles instead when those are pipes).
  WineHost(const std::filesystem::path& configDir, std::vector<std::string> extra,
           bool console = false) {
    const char* exe = std::getenv("CORVANE_WIN_CORVANED");
    if (exe == nullptr || std::getenv("WINEPREFIX") == nullptr) {
      failure_ = "run under scripts/win-test-env with CORVANE_WIN_CORVANED set";
      return;
    }
    std::vector<std::string> args = {WineProgram(),    exe,
                                     "-listen",        "127.0.0.1:0",
                                     "-config-dir",    OnDriveZ(configDir),
                                     "-tailnet=false", "-no-advertise"};
    args.insert(args.end(), extra.begin(), extra.end());
    if (console) {
      std::string line;
      for (const auto& a : args) line += "'" + a + "' ";
      args = {"script", "-qec", line, "/dev/null"};
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) return;
    errPath_ = configDir.string() + ".stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    if (posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    out_ = out[0];
    if (pid_ <= 0) {
      failure_ = "could not start " + args[0];
      return;
    }
    if (console) {
      port_ = ReadConsolePort(out_, std::chrono::seconds(60), banner_);
      if (port_ == 0) failure_ = "no port in the console's output";
      return;
    }
    // Wine's first start of a program in a fresh prefix is slow.
    testing::BannerRead b = testing::ReadBanner(out_, std::chrono::seconds(60));
    banner_ = std::move(b.banner);
    port_ = b.port;
    failure_ = std::move(b.failure);
  }
  ~WineHost() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (!errPath_.empty()) std::filesystem::remove(errPath_);
  }
  int port() const { return port_; }
  const std::string& banner() const { return banner_; }
  std::string failure() const { return failure_ + "\n" + banner_ + "\n" + Stderr(); }
  std::string Stderr() const {
    std::string s;
    if (FILE* f = std::fopen(errPath_.c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
      std::fclose(f);
    }
    return s;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
  std::string banner_, failure_, errPath_;
};

class CorvanedUnderWine : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto& d : {hostDir_, phoneDir_}) std::filesystem::remove_all(d);
  }
  std::filesystem::path hostDir_ = FreshDir("winhost");
  std::filesystem::path phoneDir_ = FreshDir("winphone");
};

TEST_F(CorvanedUnderWine, AnnouncesAWindowsHostAndPairsALinuxDevice) {
  WineHost h(hostDir_, {"-pin", kPin});
  ASSERT_GT(h.port(), 0) << h.failure();
  // Byte for byte the banner of every system: LF line ends, no CR.
  EXPECT_THAT(h.banner(), HasSubstr("\n  corvaned Host Service (windows/amd64)\n"));
  EXPECT_EQ(h.banner().find('\r'), std::string::npos);

  auto info = client::HttpGet("127.0.0.1", h.port(), "/api/v1/info");
  ASSERT_TRUE(info) << info.error().text;
  auto hostInfo = protocol::FromJson<protocol::HostInfo>(*info);
  ASSERT_TRUE(hostInfo) << hostInfo.error().text;
  EXPECT_EQ(hostInfo->os, "windows");
  EXPECT_EQ(hostInfo->arch, "amd64");
  EXPECT_EQ(hostInfo->port, h.port());

  {
    auto first = client::Session::Connect(DeviceOptions(h.port(), phoneDir_, "ab2c-3d4e"));
    ASSERT_TRUE(first) << first.error().text << h.Stderr();
    EXPECT_TRUE((*first)->challenge().requires_pin);
    EXPECT_TRUE((*first)->ack().trusted);
    auto pong = (*first)->Request("ping", "r1", protocol::RawJson{R"({"t":7})"});
    ASSERT_TRUE(pong) << pong.error().text;
    EXPECT_EQ(pong->type, "pong");
    EXPECT_EQ(pong->payload.text, R"({"t":7})");
    auto state = (*first)->Request("list_state", "s1", protocol::RawJson{});
    ASSERT_TRUE(state) << state.error().text;
    ASSERT_EQ(state->type, "state_snapshot");
    auto snap = protocol::FromJson<protocol::StateSnapshot>(state->payload.text);
    ASSERT_TRUE(snap) << snap.error().text;
    EXPECT_EQ(snap->host.port, h.port());
    EXPECT_EQ(snap->host.os, "windows");
  }
  // The host wrote its trust store on the Windows side, in the folder given.
  EXPECT_TRUE(std::filesystem::exists(hostDir_ / "trusted_peers.json"));
  EXPECT_TRUE(std::filesystem::exists(hostDir_ / "identity.json"));

  auto again = client::Session::Connect(DeviceOptions(h.port(), phoneDir_));
  ASSERT_TRUE(again) << again.error().text << h.Stderr();
  EXPECT_FALSE((*again)->challenge().requires_pin);
}

TEST_F(CorvanedUnderWine, RefusesAWrongCode) {
  WineHost h(hostDir_, {"-pin", kPin});
  ASSERT_GT(h.port(), 0) << h.failure();
  client::Refusal why;
  auto s = client::Session::Connect(DeviceOptions(h.port(), phoneDir_, "WRONG123"), &why);
  ASSERT_FALSE(s);
  EXPECT_EQ(why.message, "the host did not accept the pairing code");
}

// The next binary frame, skipping envelopes.
std::optional<protocol::VideoFrame> NextFrame(client::Session& s) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    auto m = s.Read(std::chrono::seconds(20));
    if (!m) return std::nullopt;
    if (m->text) continue;
    auto f = protocol::DecodeMediaFrame(
        {reinterpret_cast<const std::uint8_t*>(m->data.data()), m->data.size()});
    if (f) return *f;
  }
  return std::nullopt;
}

TEST_F(CorvanedUnderWine, ListsAnotherProgramsWindowAndStreamsIt) {
  // A program of another process with a titled 320x200 window (and others
  // the listing leaves out), as a user's application would be.
  WineChild app("corvane_wincapture_child.exe", "ready");
  ASSERT_TRUE(app.ready()) << app.output();
  WineHost h(hostDir_, {"-pin", kPin});
  ASSERT_GT(h.port(), 0) << h.failure();
  auto s = client::Session::Connect(DeviceOptions(h.port(), phoneDir_, kPin));
  ASSERT_TRUE(s) << s.error().text << h.Stderr();

  auto state = (*s)->Request("list_state", "s1", protocol::RawJson{});
  ASSERT_TRUE(state) << state.error().text;
  auto snap = protocol::FromJson<protocol::StateSnapshot>(state->payload.text);
  ASSERT_TRUE(snap) << snap.error().text;
  std::optional<protocol::WindowInfo> titled;
  for (const auto& a : snap->apps) {
    for (const auto& w : a.windows) {
      if (w.title == "wc titled 标题") titled = w;
      EXPECT_NE(w.title, "wc hidden");
      EXPECT_NE(w.title, "wc tool");
    }
  }
  ASSERT_TRUE(titled) << state->payload.text;
  EXPECT_GT(titled->pid, 0);

  protocol::StartWindowStreamRequest req{
      .window_id = titled->window_id, .max_fps = 10, .max_width = 160, .quality = 80};
  ASSERT_TRUE((*s)->Send("start_window_stream", "", protocol::RawJson{protocol::ToJson(req)}));
  auto f = NextFrame(**s);
  ASSERT_TRUE(f) << h.Stderr();
  EXPECT_EQ(f->Codec, protocol::kCodecJPEG);
  EXPECT_EQ(f->WindowID, titled->window_id);
  // The window's shape at the asked width (Wine draws no cross-process
  // picture, so its size is what can be checked).
  EXPECT_EQ(f->Width, 160u);
  EXPECT_GT(f->Height, 0u);
  EXPECT_LT(f->Height, 160u);
  ASSERT_GE(f->Data.size(), 2u);
  EXPECT_EQ(f->Data[0], 0xFF);
  EXPECT_EQ(f->Data[1], 0xD8);  // a JPEG
}

TEST_F(CorvanedUnderWine, RunsATerminalSessionOfCmd) {
  WineHost h(hostDir_, {"-pin", kPin}, /*console=*/true);
  ASSERT_GT(h.port(), 0) << h.failure();
  auto s = client::Session::Connect(DeviceOptions(h.port(), phoneDir_, kPin));
  ASSERT_TRUE(s) << s.error().text << h.Stderr();

  protocol::TermCreateRequest req;
  req.command = "cmd.exe";
  req.args = {"/c", "echo corvane-%OS%& exit 7"};
  req.cols = 80;
  req.rows = 24;
  auto created =
      (*s)->Request(protocol::msg::kTermCreate, "t1", protocol::RawJson{protocol::ToJson(req)});
  ASSERT_TRUE(created) << created.error().text;
  ASSERT_EQ(created->type, "state_snapshot") << created->payload.text;
  auto snap = protocol::FromJson<protocol::StateSnapshot>(created->payload.text);
  ASSERT_TRUE(snap && !snap->sessions.empty()) << created->payload.text;
  const std::string id = snap->sessions.back().session_id;

  std::string output;
  std::optional<std::int64_t> exitCode;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!exitCode && std::chrono::steady_clock::now() < until) {
    auto env = (*s)->ReadEnvelope(std::chrono::seconds(30));
    ASSERT_TRUE(env) << env.error().text << "\noutput so far: " << output;
    if (env->type == protocol::msg::kTermOutput) {
      auto p = protocol::FromJson<protocol::TermDataPayload>(env->payload.text);
      if (p && p->session_id == id) output.append(p->data.begin(), p->data.end());
    } else if (env->type == protocol::msg::kTermExit) {
      auto p = protocol::FromJson<protocol::TermExitNotice>(env->payload.text);
      if (p && p->session_id == id) exitCode = p->exit_code;
    }
  }
  // cmd.exe ran on the Windows side (it knows its system) and its code came back.
  EXPECT_THAT(output, HasSubstr("corvane-Windows_NT"));
  ASSERT_TRUE(exitCode) << output;
  EXPECT_EQ(*exitCode, 7);
}

}  // namespace
}  // namespace corvane
