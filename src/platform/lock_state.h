// Whether the screen is locked, and unlocking it with the user's password.
//
// Any thread. UnlockScreen may block for seconds (it waits for the system's
// answer): call it off the I/O threads. The password is never stored or
// logged by the platform.
#pragma once

#include <string>

#include "util/error.h"

namespace corvane::platform {

struct ScreenLockStatus {
  bool CanUnlock = false;  // UnlockScreen may succeed on this host
  bool ScreenLocked = false;
  std::string LoginUser;
};

class LockState {
 public:
  virtual ~LockState() = default;
  virtual ScreenLockStatus LockStatus() = 0;
  // Unlocks the screen with the password; `flag` is the platform's extra
  // request bit. Answers whether the screen is unlocked afterwards.
  virtual Result<bool> UnlockScreen(const std::string& password, bool flag) = 0;
};

}  // namespace corvane::platform
