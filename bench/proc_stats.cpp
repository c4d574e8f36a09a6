/*
 * Reads a process's CPU time, memory, descriptor count and open-file limit from Linux's /proc, and
 * raises the calling process's own descriptor limit. Nothing is cached: each query opens its /proc
 * entry afresh, so a CPU cost is the difference between two calls. For the peak memory of one
 * phase, reset the peak first, then read it afterwards.
 */
#include "proc_stats.h"

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace corvane::bench {
namespace {

std::string procPath(pid_t pid, const char* what) {
  return "/proc/" + std::to_string(pid) + "/" + what;
}

// Returns bytes, although the file counts in KiB: "VmRSS: 2048 kB" gives 2097152. The colon in the
// match keeps a key from matching a longer name.
Result<std::size_t> statusKiB(pid_t pid, const std::string& key) {
  std::ifstream in(procPath(pid, "status"));
  if (!in) return Fail("no status for process " + std::to_string(pid));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) != 0) continue;
    std::istringstream fields(line.substr(key.size() + 1));
    std::size_t kib = 0;
    if (fields >> kib) return kib * 1024;
  }
  return Fail(key + " missing for process " + std::to_string(pid));
}

}  // namespace

Result<double> CpuSecondsOf(pid_t pid) {
  std::ifstream in(procPath(pid, "stat"));
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces and parentheses; the fields after it
  // start at the last ')'. utime and stime are fields 14 and 15.
  auto close = all.rfind(')');
  if (close == std::string::npos) return Fail("no stat for process " + std::to_string(pid));
  // Skipping ") " leaves field 3 first, so the loop drops fields 3 to 13.
  std::istringstream fields(all.substr(close + 2));
  std::string skip;
  for (int field = 3; field < 14; ++field) fields >> skip;
  unsigned long long utime = 0, stime = 0;
  if (!(fields >> utime >> stime)) return Fail("short stat for process " + std::to_string(pid));
  // Both counts are in clock ticks: 250 ticks at 100 per second are 2.5 s.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

Result<std::size_t> RssBytesOf(pid_t pid) { return statusKiB(pid, "VmRSS"); }

Result<std::size_t> PeakRssBytesOf(pid_t pid) { return statusKiB(pid, "VmHWM"); }

Result<> ResetPeakRss(pid_t pid) {
  std::ofstream out(procPath(pid, "clear_refs"));
  // The kernel takes 5 as the request to set VmHWM back to the current RSS.
  out << "5";
  // The write is buffered, so a refusal by the kernel may show only after closing.
  out.close();
  if (!out) return Fail("cannot reset the peak RSS of process " + std::to_string(pid));
  return {};
}

Result<std::size_t> OpenFdCount(pid_t pid) {
  std::error_code ec;
  std::size_t n = 0;
  for (std::filesystem::directory_iterator it(procPath(pid, "fd"), ec), end; !ec && it != end;
       it.increment(ec))
    ++n;
  if (ec) return Fail("cannot list descriptors of process " + std::to_string(pid));
  return n;
}

// The soft limit stays text because it can read "unlimited".
Result<std::string> OpenFileLimitOf(pid_t pid) {
  std::ifstream in(procPath(pid, "limits"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream fields(line.substr(14));
    std::string soft;
    if (fields >> soft) return soft;
  }
  return Fail("no open-file limit for process " + std::to_string(pid));
}

std::size_t RaiseOwnOpenFileLimit(std::size_t want) {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
  if (rl.rlim_cur < want) {
    rl.rlim_cur = rl.rlim_max == RLIM_INFINITY ? want : std::min<rlim_t>(want, rl.rlim_max);
    setrlimit(RLIMIT_NOFILE, &rl);
    // Read back so that the result is the limit in force, even if the raise was refused.
    getrlimit(RLIMIT_NOFILE, &rl);
  }
  return static_cast<std::size_t>(rl.rlim_cur);
}

}  // namespace corvane::bench
