// Whether a point of a window holds an editable text field, so a client can
// open its keyboard.
//
// Any thread; may ask the accessibility tree, so call it off the I/O threads.
#pragma once

#include <cstdint>

namespace corvane::platform {

class FocusInspector {
 public:
  virtual ~FocusInspector() = default;
  struct Answer {
    bool Editable = false;
    bool Ok = false;  // false: the platform could not tell
  };
  // `x`, `y` are in the window's own coordinates.
  virtual Answer TextInputAt(std::uint32_t windowID, double x, double y) = 0;
};

}  // namespace corvane::platform
