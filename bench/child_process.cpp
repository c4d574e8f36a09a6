/*
 * Starts outside programs with posix_spawnp and reaps them with wait4, whose rusage gives the CPU
 * time of that child. RunProcess collects the output through a pipe and gives up on a child that
 * passes the limit; BackgroundProcess leaves its child running with a log file as output, which
 * WaitForNumberLine polls for a number. In a BackgroundProcess, pid_ is positive until the child
 * is reaped and then -1, so that no signal goes to a number the system may have given to another
 * process.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string_view>
#include <thread>

extern char** environ;

namespace corvane::bench {
namespace {

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double cpuOf(const rusage& ru) { return seconds(ru.ru_utime) + seconds(ru.ru_stime); }

// The pointers lead into the strings of `args`, which must stay alive and unchanged until the
// spawn; the closing null marks the end of the list.
std::vector<char*> argvOf(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// This process's environment with `overrides` replacing or adding entries.
std::vector<std::string> environmentWith(const EnvOverrides& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& o : overrides) {
      auto eq = o.find('=');
      // The '=' is part of the comparison, so an override of PATH replaces "PATH=/bin" but not
      // "PATHS=/bin". An override without '=' replaces nothing and is just appended.
      if (eq != std::string::npos &&
          entry.substr(0, eq + 1) == std::string_view(o).substr(0, eq + 1))
        replaced = true;
    }
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

// Spawns `args` with standard input from /dev/null and both output streams
// on `outFd`.
Result<pid_t> spawn(std::vector<std::string> args, int outFd, int closeFd,
                    const EnvOverrides& overrides) {
  if (args.empty()) return Fail("no program to run");
  auto argv = argvOf(args);
  auto envStrings = environmentWith(overrides);
  auto envp = argvOf(envStrings);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, outFd, 1);
  posix_spawn_file_actions_adddup2(&fa, outFd, 2);
  if (closeFd >= 0) posix_spawn_file_actions_addclose(&fa, closeFd);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return Fail("cannot run " + args[0] + ": " + std::strerror(rc));
  return pid;
}

int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

Result<ProcessRun> RunProcess(const std::vector<std::string>& args, std::chrono::seconds limit,
                              const EnvOverrides& env) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Fail(std::string("pipe: ") + std::strerror(errno));
  const auto start = std::chrono::steady_clock::now();
  auto pid = spawn(args, fds[1], fds[0], env);
  // With this end still open here, read would never report the end of output.
  close(fds[1]);
  if (!pid) {
    close(fds[0]);
    return std::unexpected(pid.error());
  }
  ProcessRun run;
  const auto deadline = start + limit;
  bool timedOut = false;
  for (;;) {
    // Worked out anew each turn, since poll may return early. A rest under a millisecond counts as
    // 0 and ends the wait, so poll never gets a negative timeout, which would mean forever.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    char buf[4096];
    ssize_t got = read(fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // end of output: the child is exiting
    run.output.append(buf, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  // Killed before the wait4 below, which blocks; a timed-out child is thus still reaped before the
  // failure is returned.
  if (timedOut) kill(*pid, SIGKILL);
  int status = 0;
  rusage ru{};
  while (wait4(*pid, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (timedOut)
    return Fail(args[0] + " did not finish within " + std::to_string(limit.count()) + " s");
  run.exitCode = exitCodeOf(status);
  run.cpuSeconds = cpuOf(ru);
  return run;
}

Result<std::unique_ptr<BackgroundProcess>> BackgroundProcess::Start(
    const std::vector<std::string>& args, const std::filesystem::path& logPath,
    const EnvOverrides& env) {
  // Truncated, so that WaitForNumberLine cannot find a number left by an earlier run.
  int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Fail("open " + logPath.string() + ": " + std::strerror(errno));
  auto pid = spawn(args, fd, -1, env);
  close(fd);
  if (!pid) return std::unexpected(pid.error());
  return std::unique_ptr<BackgroundProcess>(new BackgroundProcess(*pid));
}

// May block for the default grace of 10 s if the child ignores SIGTERM.
BackgroundProcess::~BackgroundProcess() { Stop(); }

bool BackgroundProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  rusage ru{};
  // WNOHANG answers 0 while the child runs. Its pid means it is now reaped: the CPU time must be
  // kept here, as the system gives it only once.
  if (wait4(pid_, &status, WNOHANG, &ru) == pid_) {
    cpuSeconds_ = cpuOf(ru);
    pid_ = -1;
    return false;
  }
  return true;
}

double BackgroundProcess::Stop(std::chrono::seconds grace) {
  // After Running has seen the exit, or on a second call, this is skipped and the stored time
  // returned.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    const auto killAt = std::chrono::steady_clock::now() + grace;
    int status = 0;
    rusage ru{};
    for (;;) {
      pid_t got = wait4(pid_, &status, WNOHANG, &ru);
      if (got == pid_ || (got < 0 && errno != EINTR)) break;
      if (std::chrono::steady_clock::now() >= killAt) {
        kill(pid_, SIGKILL);
        while (wait4(pid_, &status, 0, &ru) < 0 && errno == EINTR) {
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    cpuSeconds_ = cpuOf(ru);
    pid_ = -1;
  }
  return cpuSeconds_;
}

Result<int> WaitForNumberLine(const std::filesystem::path& logPath, const std::string& prefix,
                              BackgroundProcess& process, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in(logPath);
    std::string line;
    while (std::getline(in, line)) {
      // The prefix may stand anywhere in the line: "port " in "listening on port 4433" gives 4433.
      // Without digits after it the search goes on.
      auto at = line.find(prefix);
      if (at == std::string::npos) continue;
      const char* digits = line.c_str() + at + prefix.size();
      char* end = nullptr;
      long n = std::strtol(digits, &end, 10);
      if (end != digits) return static_cast<int>(n);
    }
    // Asked after reading, so a line already in the log counts even if the process has ended
    // since.
    if (!process.Running()) return Fail("process exited before printing \"" + prefix + "\"");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Fail("no \"" + prefix + "\" line within " + std::to_string(limit.count()) + " s");
}

TempDir::TempDir(const std::string& tag) {
  std::random_device rd;
  path_ = std::filesystem::temp_directory_path() /
          ("corvane-bench-" + tag + "-" + std::to_string(rd()) + std::to_string(getpid()));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
}

TempDir::~TempDir() {
  // The error code form does not throw, as a destructor must not.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

double ProcessCpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return cpuOf(ru);
}

}  // namespace corvane::bench
