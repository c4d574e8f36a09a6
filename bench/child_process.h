// Outside programs that the benchmarks run as anchors (openssl s_server,
// s_time, speed): their output, their wall time and the CPU time they used,
// so that an anchor is measured the same way as what it anchors.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "util/error.h"

namespace corvane::bench {

struct ProcessRun {
  int exitCode = -1;       // -1: killed by a signal
  std::string output;      // standard output and standard error together
  double wallSeconds = 0;  // from start to exit, measured here
  double cpuSeconds = 0;   // user plus system time of the child
};

// "NAME=value" entries that a child gets on top of this process's environment.
using EnvOverrides = std::vector<std::string>;

// Runs `args` (args[0] looked up on PATH) to its end. A child still running
// after `limit` is killed and the run fails.
Result<ProcessRun> RunProcess(const std::vector<std::string>& args, std::chrono::seconds limit,
                              const EnvOverrides& env = {});

// A server process that runs until Stop. Its output goes to `logPath`.
class BackgroundProcess {
 public:
  static Result<std::unique_ptr<BackgroundProcess>> Start(const std::vector<std::string>& args,
                                                          const std::filesystem::path& logPath,
                                                          const EnvOverrides& env = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  bool Running();
  // Terminates the process (SIGTERM, then SIGKILL after `grace`) and answers
  // the CPU time it used in all.
  double Stop(std::chrono::seconds grace = std::chrono::seconds(10));
  pid_t pid() const { return pid_; }  // -1 once it has ended

 private:
  explicit BackgroundProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  double cpuSeconds_ = 0;
};

// Waits until the log of `process` has a line starting with `prefix` and
// answers the number after it (a listening port, as a banner prints it).
Result<int> WaitForNumberLine(const std::filesystem::path& logPath, const std::string& prefix,
                              BackgroundProcess& process, std::chrono::seconds limit);

// A fresh private directory under the system's temporary folder, removed by
// the destructor.
class TempDir {
 public:
  explicit TempDir(const std::string& tag);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The process's own CPU time (all threads), user plus system.
double ProcessCpuSeconds();

}  // namespace corvane::bench
