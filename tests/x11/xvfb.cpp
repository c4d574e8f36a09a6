#include "x11/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/x11/x_connection.h"
#include "platform/x11/x_request.h"

extern char** environ;

namespace corvane::testing {
namespace {

using Steady = std::chrono::steady_clock;
namespace x11 = platform::x11;

std::filesystem::path FreshDir() {
  auto d = std::filesystem::temp_directory_path() / ("corvane-x11-" + std::to_string(::getpid()) +
                                                     "-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(d);
  return d;
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Reads from `fd` until a newline, EOF or the deadline; the bytes read past
// the line stay in `pending`.
std::optional<std::string> ReadLineFrom(int fd, std::string& pending, Steady::time_point deadline) {
  for (;;) {
    if (auto nl = pending.find('\n'); nl != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    char buf[4096];
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    pending.append(buf, static_cast<std::size_t>(got));
  }
}

// The fixture's display numbers: far above the lowest free ones that
// servers choosing their own number take, however many run at once.
constexpr int kFirstNumber = 10000;
constexpr int kNumbers = 40000;

// The X server's socket for display `n`: its file, and under the same name
// in the abstract namespace, which is where servers find a number taken.
std::string SocketPath(int n) { return "/tmp/.X11-unix/X" + std::to_string(n); }
std::filesystem::path LockFile(int n) { return "/tmp/.X" + std::to_string(n) + "-lock"; }

// Binds `name` in the abstract unix socket namespace (it goes with the last
// descriptor, also when the process dies); -1 when a socket has it already.
// It never listens: a client connecting to it is refused at once.
int BindAbstract(const std::string& name) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (name.size() + 1 > sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool Alive(pid_t pid) {
  if (pid <= 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

}  // namespace

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Steady::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (Steady::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

Result<pid_t> SpawnProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, int stdoutFd,
                           const std::filesystem::path& stderrPath, int passFd, int childFd) {
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv(*e);
    bool overridden = false;
    for (const auto& o : env) {
      auto eq = o.find('=');
      if (kv.substr(0, kv.find('=')) == std::string_view(o).substr(0, eq)) overridden = true;
    }
    if (!overridden) envStrings.emplace_back(kv);
  }
  envStrings.insert(envStrings.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  const std::string errPath = stderrPath.empty() ? "/dev/null" : stderrPath.string();
  // The program's path, found before the fork (the child only execs).
  std::string program = argv[0];
  if (program.find('/') == std::string::npos) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
      auto colon = rest.find(':');
      std::string candidate = std::string(rest.substr(0, colon)) + "/" + argv[0];
      if (::access(candidate.c_str(), X_OK) == 0) {
        program = candidate;
        break;
      }
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return Fail(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // The child: only async-signal-safe calls until exec. It dies with the
    // test, even when the test process ends without running destructors.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::setpgid(0, 0);
    int in = ::open("/dev/null", O_RDONLY);
    int out = stdoutFd >= 0 ? stdoutFd : ::open("/dev/null", O_WRONLY);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in < 0 || out < 0 || err < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (passFd >= 0 && childFd >= 0) ::dup2(passFd, childFd);
    ::execve(program.c_str(), argp.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

void StopProcess(pid_t pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto deadline = Steady::now() + grace;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return;
    if (Steady::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
}

Result<std::unique_ptr<Xvfb>> Xvfb::Start(XvfbOptions opts) {
  std::unique_ptr<Xvfb> x(new Xvfb());
  x->opts_ = std::move(opts);
  x->dir_ = FreshDir();
  std::mt19937 pick(std::random_device{}());
  Result<> started = Fail("no free display number found");
  // Numbers another process has are skipped at once; a server that fails to
  // come up is tried again on another number a few times (one that started
  // on the number meanwhile is the only collision left).
  for (int numbers = 0, servers = 0; numbers < 200 && servers < 3 && !started; ++numbers) {
    if (!x->claim(kFirstNumber + static_cast<int>(pick() % kNumbers))) continue;
    ++servers;
    started = x->startServer();
    if (!started) x->release();
  }
  if (!started) return std::unexpected(started.error());
  if (x->opts_.windowManager) {
    if (auto r = x->startWindowManager(); !r) return std::unexpected(r.error());
  }
  return x;
}

bool Xvfb::claim(int number) {
  claim_ = BindAbstract("corvane-test-xvfb-" + std::to_string(number));
  if (claim_ < 0) return false;
  // A server that runs there, or whose lock file says it does.
  std::error_code ec;
  if (!std::filesystem::exists(LockFile(number), ec)) hold_ = BindAbstract(SocketPath(number));
  if (hold_ < 0) {
    release();
    return false;
  }
  number_ = number;
  display_ = ":" + std::to_string(number);
  return true;
}

void Xvfb::release() {
  for (int* fd : {&hold_, &claim_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void Xvfb::holdDisplay() {
  // The server's sockets close as it ends; anything it started (its keymap
  // compiler) may hold them a moment longer.
  WaitUntil(
      [&] {
        hold_ = BindAbstract(SocketPath(number_));
        return hold_ >= 0;
      },
      std::chrono::seconds(3));
  // A server that had to be killed leaves its socket file behind.
  std::error_code ec;
  if (hold_ >= 0) std::filesystem::remove(SocketPath(number_), ec);
}

Result<> Xvfb::startServer() {
  if (hold_ < 0) {
    return Fail("display " + display_ + " was taken by another server while ours was down");
  }
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(std::string("pipe: ") + std::strerror(errno));
  constexpr int kChildFd = 200;
  // The number given and -displayfd: the server writes the number there
  // once it is up, and writes no lock file.
  std::vector<std::string> argv = {"Xvfb",      display_,    "-displayfd", std::to_string(kChildFd),
                                   "-nolisten", "tcp",       "-noreset",   "-screen",
                                   "0",         opts_.screen};
  for (const char* ext : {"Composite", "DAMAGE", "RANDR", "XFIXES", "MIT-SHM", "XTEST"}) {
    argv.insert(argv.end(), {"+extension", ext});
  }
  auto log = dir_ / "xvfb.log";
  // Let go of the socket name just before the server binds it: no other
  // Xvfb object tries this number (it is claimed), and servers that pick
  // their own never get this high.
  ::close(hold_);
  hold_ = -1;
  auto pid = SpawnProcess(argv, {}, -1, log, fds[1], kChildFd);
  ::close(fds[1]);
  if (!pid) {
    ::close(fds[0]);
    holdDisplay();
    return std::unexpected(pid.error());
  }
  serverPid_ = *pid;
  const auto deadline = Steady::now() + std::chrono::seconds(20);
  std::string pending;
  auto line = ReadLineFrom(fds[0], pending, deadline);
  ::close(fds[0]);
  const bool ours = line && !line->empty() &&
                    line->find_first_not_of("0123456789") == std::string::npos &&
                    std::stoi(*line) == number_;
  if (!ours || !WaitUntil([&] {
        return !Alive(serverPid_) || x11::XConnection::Open(display_).has_value();
      }) ||
      !Alive(serverPid_)) {
    StopProcess(serverPid_);
    serverPid_ = -1;
    holdDisplay();
    return Fail("Xvfb on " + display_ + " did not come up: " + ReadFile(log));
  }
  return {};
}

Result<> Xvfb::startWindowManager() {
  auto home = dir_ / "home";
  std::filesystem::create_directories(home);
  auto pid = SpawnProcess({"openbox"},
                          {"DISPLAY=" + display_, "HOME=" + home.string(),
                           "XDG_CONFIG_HOME=" + (home / ".config").string(),
                           "XDG_CACHE_HOME=" + (home / ".cache").string()},
                          -1, dir_ / "openbox.log");
  if (!pid) return std::unexpected(pid.error());
  wmPid_ = *pid;
  auto conn = x11::XConnection::Open(display_);
  if (!conn) return std::unexpected(conn.error());
  auto& c = **conn;
  x11::XAtom wmSel = c.Intern("WM_S" + std::to_string(c.screenNumber()));
  // Managing means: it owns the WM selection and has published its check
  // window (which openbox does once its EWMH state is set up).
  bool managed = WaitUntil([&] {
    if (!Alive(wmPid_)) return true;
    auto owner = x11::Reply(c, xcb_get_selection_owner_reply,
                            xcb_get_selection_owner(c.raw(), wmSel), "GetSelectionOwner");
    if (!owner || (*owner)->owner == XCB_NONE) return false;
    auto check = c.GetCardinal(c.root(), c.atom(x11::Atom::NET_SUPPORTING_WM_CHECK));
    return check && check->has_value();
  });
  if (!managed || !Alive(wmPid_)) {
    return Fail("openbox did not manage " + display_ + ": " + ReadFile(dir_ / "openbox.log"));
  }
  // Openbox drops map requests that come while it is still starting up: it
  // is ready once a probe window of ours shows in its client list (mapped
  // again whenever a try went unanswered).
  xcb_window_t probe = xcb_generate_id(c.raw());
  xcb_create_window(c.raw(), XCB_COPY_FROM_PARENT, probe, c.root(), 0, 0, 10, 10, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  auto listed = [&] {
    auto ids = c.GetCardinals(c.root(), c.atom(x11::Atom::NET_CLIENT_LIST));
    return ids && std::find(ids->begin(), ids->end(), probe) != ids->end();
  };
  bool ready = false;
  for (int tries = 0; tries < 50 && !ready && Alive(wmPid_); ++tries) {
    xcb_unmap_window(c.raw(), probe);
    xcb_map_window(c.raw(), probe);
    c.Flush();
    ready = WaitUntil(listed, std::chrono::milliseconds(200));
  }
  xcb_destroy_window(c.raw(), probe);
  c.Flush();
  if (!ready || !WaitUntil([&] { return !listed(); })) {
    return Fail("openbox did not take windows on " + display_ + ": " +
                ReadFile(dir_ / "openbox.log"));
  }
  return {};
}

void Xvfb::StopWindowManager() {
  StopProcess(wmPid_);
  wmPid_ = -1;
}

void Xvfb::Stop() {
  StopWindowManager();
  if (serverPid_ <= 0) return;
  StopProcess(serverPid_);
  serverPid_ = -1;
  holdDisplay();
}

Result<> Xvfb::Restart() {
  Stop();
  if (auto r = startServer(); !r) return r;
  if (opts_.windowManager) return startWindowManager();
  return {};
}

Xvfb::~Xvfb() {
  Stop();
  release();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

Result<std::unique_ptr<TestWindow>> TestWindow::Spawn(const std::string& display,
                                                      std::vector<std::string> args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(std::string("pipe: ") + std::strerror(errno));
  std::vector<std::string> argv = {CORVANE_BIN_DIR "/corvane_test_window", "--display", display};
  argv.insert(argv.end(), args.begin(), args.end());
  auto pid = SpawnProcess(argv, {}, fds[1], {});
  ::close(fds[1]);
  if (!pid) {
    ::close(fds[0]);
    return std::unexpected(pid.error());
  }
  std::unique_ptr<TestWindow> w(new TestWindow());
  w->pid_ = *pid;
  w->out_ = fds[0];
  auto line = ReadLineFrom(w->out_, w->pending_, Steady::now() + std::chrono::seconds(10));
  if (!line) return Fail("corvane_test_window printed no window id");
  if (line->rfind("window ", 0) != 0) return Fail("corvane_test_window: " + *line);
  w->id_ = static_cast<std::uint32_t>(std::stoul(line->substr(7), nullptr, 0));
  return w;
}

std::optional<std::string> TestWindow::ReadLine(std::chrono::milliseconds timeout) {
  if (out_ < 0) return std::nullopt;
  return ReadLineFrom(out_, pending_, Steady::now() + timeout);
}

void TestWindow::Close() {
  StopProcess(pid_);
  pid_ = -1;
  if (out_ >= 0) ::close(out_);
  out_ = -1;
}

TestWindow::~TestWindow() { Close(); }

}  // namespace corvane::testing
