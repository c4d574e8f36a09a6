// What Linux reports about another process of ours under /proc/PID: CPU
// time, resident memory, open descriptors. The load benchmarks read the
// host's figures this way, since the host runs as its own process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "util/error.h"

namespace corvane::bench {

// utime + stime of every thread of `pid`, in seconds (clock-tick resolution).
Result<double> CpuSecondsOf(pid_t pid);

// VmRSS and VmHWM (the peak since start or since ResetPeakRss), in bytes.
Result<std::size_t> RssBytesOf(pid_t pid);
Result<std::size_t> PeakRssBytesOf(pid_t pid);
// Sets VmHWM back to the current VmRSS (writes 5 to clear_refs).
Result<> ResetPeakRss(pid_t pid);

// Entries in /proc/PID/fd.
Result<std::size_t> OpenFdCount(pid_t pid);
// The soft "Max open files" of `pid`, as /proc/PID/limits shows it.
Result<std::string> OpenFileLimitOf(pid_t pid);

// Raises this process's soft RLIMIT_NOFILE to at least `want` (as far as the
// hard limit allows) and answers the soft limit now in force.
std::size_t RaiseOwnOpenFileLimit(std::size_t want);

}  // namespace corvane::bench
