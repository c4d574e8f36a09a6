// Runs the real corvaned binary for end-to-end tests: a temporary
// configuration directory, "-listen 127.0.0.1:0", the port read from the
// banner, SIGTERM at the end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace corvane::testing {

inline std::filesystem::path FreshDir(const std::string& tag) {
  auto d = std::filesystem::temp_directory_path() /
           ("corvane-e2e-" + tag + "-" + std::to_string(std::random_device{}()));
  std::filesystem::remove_all(d);
  return d;
}

// A child started by SpawnPiped: its pid (-1 when it did not start) and the
// read end of its standard output (-1 when no pipe could be made).
struct Spawned {
  pid_t pid = -1;
  int out = -1;
};

// Starts args[0] with `args`, its standard output on a pipe and its standard
// error written to the file `errPath`.
inline Spawned SpawnPiped(std::vector<std::string> args, const std::string& errPath) {
  Spawned s;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return s;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  if (posix_spawn(&s.pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) s.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  s.out = out[0];
  return s;
}

// The whole file at `path`; empty when it cannot be read.
inline std::string ReadWholeFile(const std::string& path) {
  std::string s;
  if (FILE* f = fopen(path.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
  }
  return s;
}

// A host that has not printed its banner by then is taken for hung.
inline constexpr std::chrono::seconds kBannerTimeout{20};

struct BannerRead {
  std::string banner;   // the lines up to and including the third line of equals signs
  std::string after;    // what was read past the banner
  int port = 0;         // from "Listen Port   : N"; 0 when absent
  std::string failure;  // empty once the banner is complete
};

// Reads the banner of corvaned from `fd` until its third line of equals
// signs, the end of the output or `timeout`, whichever comes first.
inline BannerRead ReadBanner(int fd, std::chrono::milliseconds timeout) {
  using Steady = std::chrono::steady_clock;
  const Steady::time_point deadline = Steady::now() + timeout;
  BannerRead r;
  std::string pending;
  int equals = 0;
  while (equals < 3) {
    if (auto nl = pending.find('\n'); nl != std::string::npos) {
      std::string line = pending.substr(0, nl + 1);
      pending.erase(0, nl + 1);
      r.banner += line;
      if (line.starts_with("==========")) ++equals;
      if (auto p = line.find("Listen Port   : "); p != std::string::npos) {
        r.port = std::atoi(line.c_str() + p + 16);
      }
      continue;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
    pollfd pfd{.fd = fd, .events = POLLIN, .revents = 0};
    int ready = left.count() > 0 ? poll(&pfd, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      r.failure = "no banner within " + std::to_string(timeout.count()) + " ms";
      break;
    }
    char buf[4096];
    ssize_t n = ready > 0 ? read(fd, buf, sizeof buf) : -1;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      r.failure = "the output ended before the banner did";
      break;
    }
    pending.append(buf, static_cast<std::size_t>(n));
  }
  if (!r.failure.empty()) {
    r.banner += pending;  // a partial last line helps to tell what went wrong
    r.port = 0;
  } else {
    r.after = std::move(pending);
  }
  return r;
}

class HostProcess {
 public:
  // Starts corvaned with the given extra arguments; the config dir is added.
  explicit HostProcess(std::filesystem::path configDir, std::vector<std::string> extra = {},
                       std::chrono::milliseconds bannerTimeout = kBannerTimeout)
      : dir_(std::move(configDir)) {
    std::vector<std::string> args = {CORVANE_BIN_DIR "/corvaned",
                                     "-listen",
                                     "127.0.0.1:0",
                                     "-config-dir",
                                     dir_.string(),
                                     "-tailnet=false",
                                     "-no-advertise"};
    args.insert(args.end(), extra.begin(), extra.end());
    errPath_ = dir_.string() + ".stderr";
    const Spawned spawned = SpawnPiped(std::move(args), errPath_);
    pid_ = spawned.pid;
    out_ = spawned.out;
    if (pid_ <= 0) return;
    BannerRead b = ReadBanner(out_, bannerTimeout);
    banner_ = std::move(b.banner);
    after_ = std::move(b.after);
    port_ = b.port;
    failure_ = std::move(b.failure);
    // A host that hangs might not answer SIGTERM either.
    if (!failure_.empty()) kill(pid_, SIGKILL);
  }
  ~HostProcess() {
    Stop();
    if (out_ >= 0) close(out_);
  }

  // 0 when the banner did not come (banner_failure() says why).
  int port() const { return port_; }
  const std::string& banner() const { return banner_; }
  const std::string& banner_failure() const { return failure_; }
  const std::filesystem::path& dir() const { return dir_; }
  pid_t pid() const { return pid_; }

  // SIGTERM; answers the exit status (or -1) and the rest of standard output.
  int Stop(std::string* rest = nullptr) {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (rest && out_ >= 0) {
      rest->append(after_);
      char buf[4096];
      ssize_t n;
      while ((n = read(out_, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) rest->append(buf, static_cast<std::size_t>(n));
      }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // SIGTERM, then waits at most `limit` for the process to end: its exit
  // status (-1 after a signal), or nullopt when it was still running, in
  // which case it is killed so that the test can go on.
  std::optional<int> StopWithin(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    const pid_t pid = std::exchange(pid_, -1);
    int status = 0;
    if (!waitExit(pid, limit, status)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return std::nullopt;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Stderr() const { return ReadWholeFile(errPath_); }

 private:
  // Reaps `pid` if it ends within `limit`; a pidfd wakes the wait at the exit.
  static bool waitExit(pid_t pid, std::chrono::milliseconds limit, int& status) {
    using Steady = std::chrono::steady_clock;
    const Steady::time_point deadline = Steady::now() + limit;
    const int pfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) break;
      if (r < 0 && errno != EINTR) break;
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
      if (left.count() <= 0) {
        if (pfd >= 0) close(pfd);
        return false;
      }
      if (pfd >= 0) {
        pollfd p{.fd = pfd, .events = POLLIN, .revents = 0};
        poll(&p, 1, static_cast<int>(left.count()));
      } else {
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
      }
    }
    if (pfd >= 0) close(pfd);
    return true;
  }

  std::filesystem::path dir_;
  std::string errPath_;
  pid_t pid_ = -1;
  int out_ = -1;  // the read end of the host's standard output
  std::string banner_;
  std::string after_;  // output read past the banner
  std::string failure_;
  int port_ = 0;
};

// Runs corvane-client as the device kept in `configDir` against the host on
// 127.0.0.1:`port` (with `pin` for a host that may ask for the code), its
// standard error joined to its output: answers its exit status (-1 when it
// did not exit) and the output.
inline std::pair<int, std::string> RunClient(const std::filesystem::path& configDir, int port,
                                             const std::string& args, const std::string& pin = {}) {
  std::string cmd =
      std::string(CORVANE_BIN_DIR "/corvane-client -config-dir ") + configDir.string();
  if (!pin.empty()) cmd += " -pin " + pin;
  cmd += " 127.0.0.1:" + std::to_string(port) + " " + args + " 2>&1";
  std::string out;
  int status = -1;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    status = ::pclose(f);
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace corvane::testing
