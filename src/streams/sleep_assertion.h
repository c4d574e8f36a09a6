// Keeps the host awake while any connection streams a window.
//
// Each connection holds the assertion while it has at least one window
// stream (Hold when its first stream starts, Release when its last one
// stops). The host's power controller is told on the transitions only: on
// when the first connection holds it, off when the last one lets go. The
// controller is never called under a lock: one caller at a time applies the
// wanted state, and applies it again when the count changed meanwhile, so
// the last call always matches the count.
//
// Any thread. A null controller (a host without power control) makes both
// calls only count.
#pragma once

#include <mutex>
#include <string>

namespace corvane::platform {
class PowerController;
}

namespace corvane::streams {

class SleepAssertion {
 public:
  explicit SleepAssertion(platform::PowerController* power) : power_(power) {}
  SleepAssertion(const SleepAssertion&) = delete;
  SleepAssertion& operator=(const SleepAssertion&) = delete;

  void Hold();
  void Release();

  // Connections holding it now.
  int holders() const;

 private:
  void apply();

  platform::PowerController* power_;
  mutable std::mutex mu_;
  int holders_ = 0;
  bool applied_ = false;     // the state the controller was last told
  bool applying_ = false;    // a caller is telling it now
  std::string lastFailure_;  // the controller's last error, logged once
};

}  // namespace corvane::streams
