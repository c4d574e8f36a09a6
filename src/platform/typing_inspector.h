// The name of the text field that typing in a window would go to.
//
// Any thread; may ask the accessibility tree, so call it off the I/O threads.
#pragma once

#include <cstdint>
#include <string>

namespace corvane::platform {

class TypingInspector {
 public:
  virtual ~TypingInspector() = default;
  // Empty when the window has no focused text field or the platform cannot tell.
  virtual std::string TypingTarget(std::uint32_t windowID) = 0;
};

}  // namespace corvane::platform
