// The POSIX pseudo-terminal backend: a master side opened with
// posix_openpt, the program forked into a session of its own with the
// terminal as its controlling terminal, exit codes from waitpid.
//
// The output is read by the session's own thread, blocking in poll on three
// descriptors: the master, a wake-up pipe that Kill, Close and Write write
// to, and (on Linux) a process descriptor that becomes readable when the
// program exits. While input the terminal has not taken yet waits, the same
// thread also watches the master for room and writes the rest, in order.
// A dedicated thread per session keeps the fan-out and the history on one
// thread, independent of the server's event loops, and a kill never has to
// close a descriptor that another thread is reading.
#pragma once

#include "pty/backend.h"

namespace corvane::pty {

// After the program has exited, output that others on the terminal (its
// background jobs) still write is read until the terminal has been quiet for
// this long, at most kExitDrainLimit, then the output ends: a session ends
// with its program, as on systems where the console closes with it.
inline constexpr int kExitQuietMillis = 100;
inline constexpr int kExitDrainLimitMillis = 1000;

}  // namespace corvane::pty
