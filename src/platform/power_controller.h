// Power actions (lock, sleep, restart, shut down, log out) and keeping the
// host awake while someone works on it.
//
// Any thread. Power may not return at all when the action ends this process
// (restart, shut down, log out).
#pragma once

#include <string>
#include <vector>

#include "util/error.h"

namespace corvane::platform {

class PowerController {
 public:
  virtual ~PowerController() = default;
  // The actions Power accepts on this host, in the order a client lists them.
  virtual std::vector<std::string> PowerActions() = 0;
  // Runs one of PowerActions(); any other action fails.
  virtual Result<> Power(const std::string& action) = 0;
  // Holds (true) or releases (false) the host's one sleep assertion; repeated
  // calls with the same value change nothing.
  virtual Result<> SetPreventSleep(bool on) = 0;
};

}  // namespace corvane::platform
