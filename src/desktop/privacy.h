// The privacy curtain over the host's own screen while clients stream its
// displays: shown while any connection wants it, hidden a moment after the
// last one let go (a connection that switches streams does not make it
// flicker). A host without a curtain ignores every request.
//
// Any thread. The curtain is switched under the object's own switch lock,
// so that the screen always ends in the state asked for last.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

namespace corvane::platform {
class PrivacyCurtain;
}

namespace corvane::desktop {

inline constexpr std::chrono::milliseconds kCurtainOffDelay{1500};

class Privacy {
 public:
  // Runs `fn` once after `delay`, on some thread.
  using Schedule = std::function<void(std::chrono::milliseconds delay, std::function<void()> fn)>;

  Privacy(platform::PrivacyCurtain* curtain, Schedule schedule,
          std::chrono::milliseconds offDelay = kCurtainOffDelay);

  // Connection `conn` (its owner token) wants the curtain, or no longer.
  void Set(std::uint64_t conn, bool on);
  bool Shown() const;

 private:
  struct State {
    platform::PrivacyCurtain* curtain = nullptr;
    mutable std::mutex mu;
    std::set<std::uint64_t> want;
    bool shown = false;
    bool offPending = false;
    std::uint64_t offGen = 0;
    std::mutex switchMu;  // held while the curtain is switched
    void apply();
  };

  std::shared_ptr<State> st_;
  Schedule schedule_;
  std::chrono::milliseconds offDelay_;
};

}  // namespace corvane::desktop
