#include "pty/backend_posix.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <mutex>
#include <span>
#include <system_error>
#include <vector>

#include "pty/shell_env.h"

extern char** environ;

namespace corvane::pty {

namespace {

std::string errnoText(int e) { return std::system_category().message(e); }

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

winsize sizeOf(std::uint16_t cols, std::uint16_t rows) {
  winsize ws{};
  ws.ws_col = cols == 0 ? 1 : cols;
  ws.ws_row = rows == 0 ? 1 : rows;
  return ws;
}

std::int64_t exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#else
  (void)pid;
#endif
  return -1;
}

class PosixPty final : public PtyBackend {
 public:
  PosixPty(pid_t pid, int master, int wakeR, int wakeW, int pidfd)
      : pid_(pid), master_(master), wakeR_(wakeR), wakeW_(wakeW), pidfd_(pidfd) {}

  ~PosixPty() override {
    // Never leave a zombie: a backend dropped before its process was reaped
    // kills and reaps it.
    bool reaped;
    {
      std::lock_guard lock(procMu_);
      reaped = reaped_;
    }
    if (!reaped) {
      (void)Kill();
      (void)Wait();
    }
    (void)Close();
    closeFd(wakeR_);
    closeFd(wakeW_);
    closeFd(pidfd_);
  }

  Result<> Close() override {
    std::lock_guard lock(fdMu_);
    if (closed_.exchange(true)) return {};
    dropInput();
    // The last close of the master hangs the terminal up: whatever still
    // runs on it gets SIGHUP and reads end.
    ::close(master_);
    wake();
    return {};
  }

  Result<> Kill() override {
    pid_t fg = -1;
    {
      std::lock_guard lock(fdMu_);
      if (!closed_) fg = ::tcgetpgrp(master_);
      killed_ = true;
      dropInput();
    }
    {
      std::lock_guard lock(procMu_);
      // Until reaped, the program's id (its session's and process group's)
      // cannot name another process.
      if (!reaped_) {
        ::kill(-pid_, SIGKILL);
        // A job-control shell runs its foreground job in a group of its own
        // (always inside this terminal's session).
        if (fg > 1 && fg != pid_) ::kill(-fg, SIGKILL);
      }
    }
    wake();
    return {};
  }

  Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    using Clock = std::chrono::steady_clock;
    for (;;) {
      if (closed_ || killed_) return Fail(std::string(kEndOfOutput));
      short masterEvents = POLLIN;
      {
        std::lock_guard lock(fdMu_);
        if (pendingSize() > 0) masterEvents |= POLLOUT;
      }
      pollfd fds[3] = {{master_, masterEvents, 0}, {wakeR_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
      const nfds_t n = (pidfd_ >= 0 && !exitSeen_) ? 3 : 2;
      int timeout = -1;
      if (exitSeen_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(drainDeadline_ - Clock::now())
                .count();
        if (left <= 0) return Fail(std::string(kEndOfOutput));
        timeout = static_cast<int>(std::min<long long>(left, kExitQuietMillis));
      }
      const int r = ::poll(fds, n, timeout);
      if (r < 0) {
        if (errno == EINTR) continue;
        return Fail("poll terminal: " + errnoText(errno));
      }
      if (r == 0) return Fail(std::string(kEndOfOutput));  // quiet after the exit
      if (fds[1].revents != 0) {
        // Kill and Close end the output; Write only asks to watch for room.
        drainWake();
        if (closed_ || killed_) return Fail(std::string(kEndOfOutput));
      }
      if ((fds[0].revents & POLLOUT) != 0) {
        std::lock_guard lock(fdMu_);
        flushInput();
      }
      if ((fds[0].revents & ~POLLOUT) != 0) {
        ssize_t got = ::read(master_, buf.data(), buf.size());
        if (got > 0) {
          // Take what else is there already (a program writing line by line
          // gives one line per read): fewer, larger chunks, no extra wait.
          std::size_t total = static_cast<std::size_t>(got);
          while (total < buf.size()) {
            got = ::read(master_, buf.data() + total, buf.size() - total);
            if (got <= 0) break;
            total += static_cast<std::size_t>(got);
          }
          return total;
        }
        if (got == 0) return endOfInput();
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        // Linux answers EIO once the last holder of the other side closed it.
        if (errno == EIO) return endOfInput();
        return Fail("read terminal: " + errnoText(errno));
      }
      if (n == 3 && fds[2].revents != 0) {
        exitSeen_ = true;
        (void)endOfInput();  // nobody is left to read it
        drainDeadline_ = Clock::now() + std::chrono::milliseconds(kExitDrainLimitMillis);
      }
    }
  }

  Result<> Resize(std::uint16_t cols, std::uint16_t rows) override {
    std::lock_guard lock(fdMu_);
    if (closed_) return {};
    const winsize ws = sizeOf(cols, rows);
    if (::ioctl(master_, TIOCSWINSZ, &ws) != 0) {
      return Fail("resize terminal: " + errnoText(errno));
    }
    return {};
  }

  std::int64_t Wait() override {
    std::lock_guard waitLock(waitMu_);
    {
      std::lock_guard lock(procMu_);
      if (reaped_) return code_;
    }
    // Wait for the end without reaping, so that Kill never signals an id
    // that has been given back; then reap under the lock Kill takes.
    siginfo_t si{};
    int r;
    do {
      r = ::waitid(P_PID, static_cast<id_t>(pid_), &si, WEXITED | WNOWAIT);
    } while (r != 0 && errno == EINTR);
    std::lock_guard lock(procMu_);
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    code_ = got == pid_ ? exitCodeOf(status) : -1;
    reaped_ = true;
    return code_;
  }

  Result<std::size_t> Write(std::span<const std::uint8_t> data) override {
    std::lock_guard lock(fdMu_);
    if (closed_ || killed_ || inputEnded_ || hasEnded()) return Fail("terminal is closed");
    if (data.empty()) return std::size_t{0};
    const std::size_t waiting = pendingSize();
    if (data.size() > kInputLimit - waiting) return Fail(std::string(kInputFullText));
    std::size_t done = 0;
    if (waiting == 0) {
      // Nothing is queued ahead: write straight away, queue the rest.
      auto w = writeSome(data);
      if (!w) return std::unexpected(w.error());
      done = *w;
      if (done == data.size()) return data.size();
    }
    pending_.insert(pending_.end(), data.begin() + static_cast<std::ptrdiff_t>(done), data.end());
    // The reading thread watches for room only while input waits.
    if (waiting == 0) wake();
    return data.size();
  }

 private:
  // Writes what the terminal takes now of `data`; a short count when it is
  // full.
  Result<std::size_t> writeSome(std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t w = ::write(master_, data.data() + done, data.size() - done);
      if (w > 0) {
        done += static_cast<std::size_t>(w);
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      return Fail("write terminal: " + errnoText(w < 0 ? errno : EIO));
    }
    return done;
  }

  bool hasEnded() {
    std::lock_guard lock(procMu_);
    return reaped_;
  }

  // Under fdMu_.
  std::size_t pendingSize() const { return pending_.size() - pendingOff_; }

  // Under fdMu_: writes waiting input as far as the terminal takes it.
  void flushInput() {
    if (closed_ || pendingSize() == 0) return;
    auto w = writeSome(std::span(pending_).subspan(pendingOff_));
    if (!w) {
      // The terminal no longer takes input (its other side is gone).
      inputEnded_ = true;
      dropInput();
      return;
    }
    pendingOff_ += *w;
    if (pendingOff_ == pending_.size()) {
      pending_.clear();
      pendingOff_ = 0;
    } else if (pendingOff_ >= pending_.size() / 2) {
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingOff_));
      pendingOff_ = 0;
    }
  }

  // Under fdMu_.
  void dropInput() {
    pending_.clear();
    pending_.shrink_to_fit();
    pendingOff_ = 0;
  }

  // The program, and whatever else held the terminal, will read no more.
  std::unexpected<Error> endOfInput() {
    std::lock_guard lock(fdMu_);
    inputEnded_ = true;
    dropInput();
    return Fail(std::string(kEndOfOutput));
  }

  void drainWake() {
    char buf[64];
    while (::read(wakeR_, buf, sizeof buf) > 0) {
    }
  }

  void wake() {
    const char b = 1;
    ssize_t w;
    do {
      w = ::write(wakeW_, &b, 1);
    } while (w < 0 && errno == EINTR);
  }

  const pid_t pid_;
  const int master_;
  int wakeR_, wakeW_, pidfd_;

  std::mutex fdMu_;  // the master against its close; the input and its order
  std::atomic<bool> closed_{false};
  std::atomic<bool> killed_{false};
  bool inputEnded_ = false;            // the process has ended: input is refused
  std::vector<std::uint8_t> pending_;  // input the terminal has not taken yet,
  std::size_t pendingOff_ = 0;         // from this offset on

  std::mutex waitMu_;  // one waiter reaps, the others read the code
  std::mutex procMu_;  // reaped_ and code_, and kills against the reaping
  bool reaped_ = false;
  std::int64_t code_ = -1;

  // Reading thread only.
  bool exitSeen_ = false;
  std::chrono::steady_clock::time_point drainDeadline_{};
};

// What the child tells the parent before exec fails: where and why.
struct ChildFailure {
  int stage;  // 1: the terminal, 2: the working folder, 3: exec
  int err;
};

void writeFailure(int fd, int stage, int err) {
  const ChildFailure f{stage, err};
  ssize_t w;
  do {
    w = ::write(fd, &f, sizeof f);
  } while (w < 0 && errno == EINTR);
}

// In the child after fork: async-signal-safe calls only.
[[noreturn]] void runChild(const char* slaveName, const char* cwd, const char* path,
                           char* const* argv, char* const* envp, int errFd, int maxFd) {
  // Nothing the service set for its own signals is inherited: dispositions
  // back to default, then the mask the parent blocked around fork cleared.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (::setsid() < 0) {
    writeFailure(errFd, 1, errno);
    ::_exit(127);
  }
  // A session leader that opens a terminal without O_NOCTTY makes it its
  // controlling terminal on Linux; TIOCSCTTY does it elsewhere.
  const int slave = ::open(slaveName, O_RDWR);
  if (slave < 0) {
    writeFailure(errFd, 1, errno);
    ::_exit(127);
  }
  ::ioctl(slave, TIOCSCTTY, 0);
  for (int fd = 0; fd <= 2; ++fd) {
    if (::dup2(slave, fd) < 0) {
      writeFailure(errFd, 1, errno);
      ::_exit(127);
    }
  }
  if (slave > 2) ::close(slave);
    // Only 0, 1 and 2 survive exec, whatever other threads opened without
    // close-on-exec.
#if defined(SYS_close_range) && defined(CLOSE_RANGE_CLOEXEC)
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
#endif
  {
    for (int fd = 3; fd < maxFd; ++fd) {
      if (fd != errFd) ::close(fd);
    }
  }
  if (cwd[0] != '\0' && ::chdir(cwd) != 0) {
    writeFailure(errFd, 2, errno);
    ::_exit(127);
  }
  ::execve(path, argv, envp);
  writeFailure(errFd, 3, errno);
  ::_exit(127);
}

}  // namespace

Result<std::unique_ptr<PtyBackend>> StartPty(const StartOptions& opts) {
  if (opts.program.empty()) return Fail("no program to run");
  const std::string path = FindOnPath(opts.program, EnvValue(opts.env, "PATH"), IsExecutableFile);
  if (path.empty()) {
    return Fail(fmt::format("exec: \"{}\": executable file not found in $PATH", opts.program));
  }
  for (const auto& s : opts.env) {
    if (s.find('\0') != std::string::npos) return Fail("environment entry holds a NUL byte");
  }
  for (const auto& s : opts.args) {
    if (s.find('\0') != std::string::npos) return Fail("argument holds a NUL byte");
  }
  if (opts.cwd.find('\0') != std::string::npos) return Fail("working folder holds a NUL byte");

  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return Fail("posix_openpt: " + errnoText(errno));
  auto failMaster = [&](std::string what) {
    const int e = errno;
    closeFd(master);
    return Fail(what + ": " + errnoText(e));
  };
  if (::fcntl(master, F_SETFD, FD_CLOEXEC) != 0) return failMaster("fcntl");
  if (::grantpt(master) != 0) return failMaster("grantpt");
  if (::unlockpt(master) != 0) return failMaster("unlockpt");
  char slaveName[PATH_MAX];
  if (::ptsname_r(master, slaveName, sizeof slaveName) != 0) return failMaster("ptsname");
  const int flags = ::fcntl(master, F_GETFL);
  if (flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0) {
    return failMaster("fcntl");
  }
  const winsize ws = sizeOf(opts.cols, opts.rows);
  if (::ioctl(master, TIOCSWINSZ, &ws) != 0) return failMaster("resize terminal");

  int errPipe[2];
  if (::pipe2(errPipe, O_CLOEXEC) != 0) return failMaster("pipe");
  int wakePipe[2];
  if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int e = errno;
    ::close(errPipe[0]);
    ::close(errPipe[1]);
    errno = e;
    return failMaster("pipe");
  }

  // Everything the child needs is made before fork: after it, the child of
  // a threaded process may only make async-signal-safe calls.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(opts.program.c_str()));
  for (const auto& a : opts.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : opts.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  long maxFd = ::sysconf(_SC_OPEN_MAX);
  if (maxFd < 0 || maxFd > 65536) maxFd = 65536;

  sigset_t all, old;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) {
    runChild(slaveName, opts.cwd.c_str(), path.c_str(), argv.data(), envp.data(), errPipe[1],
             static_cast<int>(maxFd));
  }
  const int forkErr = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(errPipe[1]);
  auto closeRest = [&] {
    ::close(errPipe[0]);
    ::close(wakePipe[0]);
    ::close(wakePipe[1]);
    closeFd(master);
  };
  if (pid < 0) {
    closeRest();
    return Fail("fork: " + errnoText(forkErr));
  }

  // exec closes the pipe's write end: nothing read means the program runs.
  ChildFailure failure{};
  ssize_t got;
  do {
    got = ::read(errPipe[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    closeRest();
    switch (failure.stage) {
      case 2:
        return Fail(fmt::format("chdir {}: {}", opts.cwd, errnoText(failure.err)));
      case 3:
        return Fail(fmt::format("exec {}: {}", path, errnoText(failure.err)));
      default:
        return Fail(fmt::format("terminal {}: {}", slaveName, errnoText(failure.err)));
    }
  }
  ::close(errPipe[0]);
  const int pidfd = openPidfd(pid);
  return std::make_unique<PosixPty>(pid, master, wakePipe[0], wakePipe[1], pidfd);
}

std::vector<std::string> HostEnvironment() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

namespace {

bool passwdEntry(passwd& pw, std::vector<char>& buf) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  buf.resize(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd* res = nullptr;
  for (;;) {
    const int r = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &res);
    if (r == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    return r == 0 && res != nullptr;
  }
}

}  // namespace

std::string UserLoginShell() {
  passwd pw{};
  std::vector<char> buf;
  if (!passwdEntry(pw, buf) || pw.pw_shell == nullptr) return {};
  return pw.pw_shell;
}

std::string UserHomeDir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] != '\0') return h;
  passwd pw{};
  std::vector<char> buf;
  if (!passwdEntry(pw, buf) || pw.pw_dir == nullptr) return {};
  return pw.pw_dir;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace corvane::pty
