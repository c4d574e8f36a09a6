// Whether a window is already laid out for a phone's screen.
//
// Any thread; answers from the platform's own state, without blocking.
#pragma once

#include <cstdint>

namespace corvane::platform {

class PhoneScreenReadier {
 public:
  virtual ~PhoneScreenReadier() = default;
  // Whether the screen is already prepared for streaming `windowID` to a phone.
  virtual bool PhoneScreenReady(std::uint32_t windowID) = 0;
};

}  // namespace corvane::platform
