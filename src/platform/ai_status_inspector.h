// What a coding agent shown in a window is doing, read from the window
// itself (its title or accessibility tree).
//
// Any thread; may ask the accessibility tree, so call it off the I/O threads.
#pragma once

#include <cstdint>
#include <string>

namespace corvane::platform {

class AIStatusInspector {
 public:
  virtual ~AIStatusInspector() = default;
  // Empty when the window shows no agent or the platform cannot tell.
  virtual std::string AIStatus(std::uint32_t windowID) = 0;
};

}  // namespace corvane::platform
