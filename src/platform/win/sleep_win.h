// Keeping a Windows host awake: a thread of its own holds the execution
// state (system and display required) from the moment it is turned on
// until it is turned off.
//
// SetThreadExecutionState belongs to the thread that calls it, so one
// thread makes both calls: the request when it starts and the release
// (continuous alone) when it is told to stop. The call goes through an
// ExecutionStateFn so that tests can see it; the real one is the system's.
//
// Any thread; on and off are idempotent.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace corvane::platform::win {

inline constexpr std::uint32_t kEsContinuous = 0x80000000u;
inline constexpr std::uint32_t kEsSystemRequired = 0x1;
inline constexpr std::uint32_t kEsDisplayRequired = 0x2;

// SetThreadExecutionState: the flags in, the previous state out (0 when the
// call failed).
using ExecutionStateFn = std::function<std::uint32_t(std::uint32_t flags)>;
// The system's SetThreadExecutionState (does nothing where it is missing).
ExecutionStateFn SystemExecutionState();

class StayAwake {
 public:
  explicit StayAwake(ExecutionStateFn setState);
  ~StayAwake();
  StayAwake(const StayAwake&) = delete;
  StayAwake& operator=(const StayAwake&) = delete;

  // On: starts the holding thread when none runs, and returns once it has
  // made its request. Off: stops it and returns once it has released the
  // state.
  void Set(bool on);
  bool Holding() const;

 private:
  void hold();

  ExecutionStateFn setState_;
  std::mutex setMu_;  // one Set at a time, start or stop included
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::thread thread_;
  bool stop_ = false;
  bool requested_ = false;
};

}  // namespace corvane::platform::win
