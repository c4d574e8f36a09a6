// What an end-to-end test's device connects with: the host's loopback port,
// its own identity folder, the pairing code (empty once trusted) and a
// patience long enough for a loaded machine.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "client/session.h"

namespace corvane::testing {

inline client::Options DeviceOptions(int port, std::filesystem::path configDir,
                                     std::string pin = {}) {
  client::Options o;
  o.port = port;
  o.pin = std::move(pin);
  o.configDir = std::move(configDir);
  o.timeout = std::chrono::milliseconds(8000);
  return o;
}

}  // namespace corvane::testing
