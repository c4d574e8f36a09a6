// Synthetic input: key presses, text, pointer moves and clicks, scrolls.
//
// Any thread; calls from several threads are serialised by the injector, so
// the events of one caller arrive in the order it sent them.
#pragma once

#include "protocol/messages.h"
#include "util/error.h"

namespace corvane::platform {

class InputInjector {
 public:
  virtual ~InputInjector() = default;
  // Delivers `ev` to its window (ev.window_id), focusing it when needed.
  virtual Result<> InjectInput(const protocol::InputEvent& ev) = 0;
};

}  // namespace corvane::platform
