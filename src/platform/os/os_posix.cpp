/*
 * Answers the operating-system questions of portable code with POSIX calls, mostly one call per
 * function. The exception is StartDetached, which forks twice and lets execDetached prepare and
 * run the program in the second child. A pipe that closes on exec ties the two together: an error
 * number in it means failure, and its end without data means the program runs.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <string>

#include "platform/os/os.h"

namespace corvane::platform::os {

namespace fs = std::filesystem;

const char* OSName() {
#if defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

const char* ArchName() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

bool LocalTime(std::time_t t, std::tm& out) {
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return false;
  out = tm;
  return true;
}

bool SyncFile(std::FILE* f) { return fsync(fileno(f)) == 0; }

fs::path UserConfigDir(std::string_view app) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // A relative XDG_CONFIG_HOME also rules out ~/.config: with "conf", home "/home/u" and app "x"
  // the answer is "/home/u/.x".
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / app;
  if (!(xdg && *xdg) && home && *home) return fs::path(home) / ".config" / app;
  return fs::path(home ? home : "") / ("." + std::string(app));
}

std::FILE* OpenStdFile(const fs::path& p, const char* mode) { return std::fopen(p.c_str(), mode); }

std::error_code MoveFileReplacing(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
  return {};
}

void UseBinaryStdio() {}

void UnsetEnv(const char* name) { ::unsetenv(name); }

bool ModeBitsMeanAccess() { return true; }

void ReleaseFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

std::optional<std::uint64_t> RaiseFileLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return std::nullopt;
  if (lim.rlim_cur != lim.rlim_max) {
    // Changed in a copy, so that lim still holds the limit in force when the system refuses the
    // new one.
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    // Some systems refuse an unlimited soft limit for files (macOS wants at
    // most OPEN_MAX); the old limit then stays.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  return static_cast<std::uint64_t>(lim.rlim_cur);
}

void SetTcpKeepAlive(std::intptr_t s, std::chrono::seconds period) {
  int fd = static_cast<int>(s);
  int on = 1;
  int secs = static_cast<int>(period.count());
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
#if defined(__APPLE__)
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPALIVE, &secs, sizeof secs);
#else
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
#endif
  // The same period serves twice: as the idle time before the first probe, set above, and as the
  // gap between probes.
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}

namespace {

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void execDetached(const char* path, char* const* argv, int errFd) {
  // Hands errno to StartDetached through the pipe and ends the child. The value is saved first
  // because write may change it.
  auto fail = [errFd] {
    const int e = errno;
    (void)!write(errFd, &e, sizeof e);
    _exit(127);
  };
  // Opened for both reading and writing, since it replaces standard input as well as both outputs.
  // The copies made by dup2 do not close on exec.
  int devNull = open("/dev/null", O_RDWR);
  if (devNull < 0) fail();
  for (int fd = 0; fd < 3; ++fd)
    if (dup2(devNull, fd) < 0) fail();
      // Nothing else of the service reaches the program: every other descriptor
      // closes on exec (the error pipe already does).
#if defined(SYS_close_range) && defined(CLOSE_RANGE_CLOEXEC)
  bool marked = syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0;
#else
  bool marked = false;
#endif
  // Without close_range the descriptors are marked one by one up to the soft limit, or up to 65536
  // when that is unlimited or unknown.
  if (!marked) {
    struct rlimit rl {};
    rlim_t top =
        getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY ? rl.rlim_cur : 65536;
    for (rlim_t fd = 3; fd < top; ++fd) {
      if (static_cast<int>(fd) != errFd) fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    }
  }
  // Blocked and ignored signals stay so across exec, so both are reset or the program would
  // inherit them from this process.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) signal(sig, SIG_DFL);
  execv(path, argv);
  // Reached only when execv failed, since it does not return on success.
  fail();
  _exit(127);
}

}  // namespace

std::string StartDetached(const std::string& program, const std::vector<std::string>& args) {
  // The argument list is built before the fork, because allocating memory in the child is not
  // async-signal-safe. argv points into the strings of argStore, which must therefore stay
  // unchanged until the exec.
  std::vector<std::string> argStore;
  argStore.reserve(args.size() + 1);
  argStore.push_back(program);
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto sysErr = [&](const char* op, int e) {
    return std::string(op) + " " + program + ": " + std::strerror(e);
  };
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return sysErr("pipe for", errno);
  pid_t child = fork();
  if (child < 0) {
    // Saved before the closes, which may overwrite errno.
    int e = errno;
    close(pipeFds[0]);
    close(pipeFds[1]);
    return sysErr("fork for", e);
  }
  if (child == 0) {
    // The middle process leaves at once, so the program is nobody's child
    // here and no zombie stays behind.
    close(pipeFds[0]);
    // The program inherits this new session. A freshly forked process does not lead a group, which
    // setsid requires.
    setsid();
    pid_t grandchild = fork();
    if (grandchild == 0) execDetached(argv[0], argv.data(), pipeFds[1]);
    if (grandchild < 0) {
      int e = errno;
      (void)!write(pipeFds[1], &e, sizeof e);
    }
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be written twice.
    _exit(0);
  }
  // The parent's own write end must go before the read below, or the read would never see the end
  // of the pipe.
  close(pipeFds[1]);
  int status = 0;
  // Collects the middle process, which exits without waiting for the program; a signal only
  // restarts the wait.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int e = 0;
  ssize_t n;
  // Blocks until the exec closes the last write end, giving 0 bytes, or until a failed step has
  // sent its error number.
  while ((n = read(pipeFds[0], &e, sizeof e)) < 0 && errno == EINTR) {
  }
  close(pipeFds[0]);
  if (n == static_cast<ssize_t>(sizeof e)) return sysErr("fork/exec", e);
  return {};
}

}  // namespace corvane::platform::os
