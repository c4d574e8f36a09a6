// The anchor of the terminal output benchmarks: a program's output read
// straight off its pseudo-terminal, with no session, queue or connection.
#pragma once

#include <cstddef>

#include "util/error.h"

namespace corvane::bench {

// Runs `head -c bytes /dev/zero` on a pseudo-terminal of its own and reads
// it to the end; answers MB/s, or why it could not (a short read included).
Result<double> ReadPtyDirectly(std::size_t bytes);

}  // namespace corvane::bench
