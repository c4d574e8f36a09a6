// Socket options that differ per operating system.
#pragma once

#include <chrono>
#include <cstdint>

namespace corvane::platform {

// Turns on TCP keep-alive with probes every `period` on a connected socket
// given by its native handle. Best effort: errors are ignored.
void SetTcpKeepAlive(std::intptr_t nativeSocket, std::chrono::seconds period);

}  // namespace corvane::platform
