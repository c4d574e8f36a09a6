// Moving a window on the host's desktop.
//
// Any thread. `x`, `y` are the new top-left corner in desktop coordinates.
#pragma once

#include <cstdint>

#include "util/error.h"

namespace corvane::platform {

class WindowMover {
 public:
  virtual ~WindowMover() = default;
  virtual Result<> MoveWindow(std::uint32_t windowID, double x, double y) = 0;
};

}  // namespace corvane::platform
