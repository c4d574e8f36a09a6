// The host's own wake targets, discovered in the background and kept for
// the host's description. One per host process; any thread.
//
// A discovery runs on a thread of its own (never on the task pool, whose
// threads may be the very callers waiting for the first one), at most one at
// a time. Callers that come before the first discovery has completed wait
// for it; later callers get the cached list at once, and one that finds it
// older than a minute starts a fresh discovery for those after it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "protocol/records.h"
#include "util/clock.h"

namespace corvane::net {

inline constexpr std::chrono::seconds kWakeTargetsFresh{60};

class WakeTargetCache {
 public:
  using DiscoverFn = std::function<std::vector<protocol::WakeTarget>()>;

  // `discover` defaults to this computer's WakeTargets().
  explicit WakeTargetCache(DiscoverFn discover = {}, const util::Clock* clock = nullptr);
  // Waits for a running discovery.
  ~WakeTargetCache();
  WakeTargetCache(const WakeTargetCache&) = delete;
  WakeTargetCache& operator=(const WakeTargetCache&) = delete;

  // Starts a discovery in the background unless one runs or the last one is
  // fresh.
  void Warm();

  struct Snapshot {
    std::vector<protocol::WakeTarget> targets;
    bool ready = false;  // a discovery has completed
  };
  // The cached targets; waits for the first discovery if none has completed.
  Snapshot Targets();

  // Waits until no discovery runs.
  void WaitIdle();

 private:
  // With mu_ held and no discovery running: starts one.
  void startLocked();
  // The worker: one discovery, then its result stored.
  void refresh();

  DiscoverFn discover_;
  const util::Clock* clock_;
  std::mutex mu_;
  std::condition_variable changed_;  // a discovery completed
  std::vector<protocol::WakeTarget> targets_;
  bool ready_ = false;
  util::SysTime last_{};  // of the last completed discovery
  bool refreshing_ = false;
  std::thread worker_;
};

}  // namespace corvane::net
