// The host's displays, for the display picker of a client.
//
// Any thread; each call asks the system afresh.
#pragma once

#include <vector>

#include "protocol/records.h"
#include "util/error.h"

namespace corvane::platform {

class DisplayLister {
 public:
  virtual ~DisplayLister() = default;
  virtual Result<std::vector<protocol::DisplayInfo>> ListDisplays() = 0;
};

}  // namespace corvane::platform
