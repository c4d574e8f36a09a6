// Blanking the host's physical screen while a client works on it.
//
// Any thread; on and off are idempotent.
#pragma once

#include "util/error.h"

namespace corvane::platform {

class PrivacyCurtain {
 public:
  virtual ~PrivacyCurtain() = default;
  virtual Result<> SetPrivacyCurtain(bool on) = 0;
};

}  // namespace corvane::platform
