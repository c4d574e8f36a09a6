// Tells every device when a coding agent's state changes: every 2 s, while
// some connection is admitted, it reads each terminal session's ai_status
// and broadcasts a state snapshot when the map of session id to status
// differs from the one it last compared (a session created, killed, or
// moving between working, approval, idle and no status). Nothing is sent
// while nothing changes.
//
// One thread of its own per server; it touches no connection state (the
// broadcast goes through each connection's queue).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/records.h"

namespace corvane::agent {

inline constexpr auto kStatusPeriod = std::chrono::seconds(2);

class StatusWatcher {
 public:
  struct Deps {
    std::function<std::vector<protocol::TermSessionInfo>()> listSessions;
    std::function<bool()> hasAuthedClient;
    std::function<void()> broadcastSnapshot;
  };

  explicit StatusWatcher(Deps deps, std::chrono::milliseconds period = kStatusPeriod);
  // Stops the thread.
  ~StatusWatcher();
  StatusWatcher(const StatusWatcher&) = delete;
  StatusWatcher& operator=(const StatusWatcher&) = delete;

  // Starts the ticking thread, once. Stop ends it without waiting for the
  // next tick; both may be called from any thread, Stop more than once.
  void Start();
  void Stop();

  // One tick: answers whether it broadcast. The thread calls it; tests too.
  bool tick();

 private:
  void loop();

  const Deps deps_;
  const std::chrono::milliseconds period_;
  // Of the last tick that compared (none at first: empty); only the ticking
  // thread touches it.
  std::map<std::string, std::string> last_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace corvane::agent
