// The Windows pseudo-console backend: the program runs under a ConPTY
// made from two anonymous pipes, started with CreateProcessW and the
// console in its start-up attribute list (no standard handles of its own:
// the console supplies them).
//
// Threads of each backend:
// - the session's reading thread, blocking in ReadFile on the output pipe;
// - a watcher that waits for the process, keeps its exit code and closes the
//   console as soon as it has ended: closing the console is what ends the
//   output, so the reader sees the end of the pipe;
// - a writer that writes waiting input to the input pipe in order (a pipe
//   write blocks while the console does not read, and Write must not).
//
// The process is put into a job object of its own right after it starts,
// so that Kill ends what it started too (what it started in the moment
// before, if anything, is not in the job). Leaving the job is allowed.
#pragma once

#include <cstdint>

#include "pty/backend.h"

namespace corvane::pty {

// The exit code that Kill gives the process (and the rest of its job).
inline constexpr std::uint32_t kKilledExitCode = 1;

// The value of PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE.
inline constexpr std::uintptr_t kPseudoConsoleAttribute = 0x20016;

}  // namespace corvane::pty
