// The agent status watcher: a snapshot only when some session's status
// changed, only while someone is admitted.
#include "agent/status_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace corvane::agent {
namespace {

protocol::TermSessionInfo S(std::string id, std::string status) {
  protocol::TermSessionInfo i;
  i.session_id = std::move(id);
  i.ai_status = std::move(status);
  return i;
}

// One step of the script: what the watcher will see when it ticks, and whether that tick should
// broadcast.
struct Tick {
  const char* name;
  bool authed;
  std::vector<protocol::TermSessionInfo> sessions;
  bool broadcast;
};

TEST(StatusWatcher, BroadcastsOnlyOnChange) {
  std::vector<protocol::TermSessionInfo> sessions;
  bool authed = false;
  int broadcasts = 0;
  // The callbacks read the local variables by reference, so assigning to them between ticks
  // changes what the next tick sees.
  StatusWatcher w({.listSessions = [&] { return sessions; },
                   .hasAuthedClient = [&] { return authed; },
                   .broadcastSnapshot = [&] { ++broadcasts; }});
  // The rows run in order on one watcher, and each compares with the last list seen while someone
  // was admitted. The "working" status of the first row is never remembered, so the empty list
  // after it is no change. Later, "idle" arrives while nobody is admitted and is announced one row
  // on, when it is compared with the older "approval" and "working" pair.
  const std::vector<Tick> ticks = {
      {"nobody admitted", false, {S("pty-1", "working")}, false},
      {"nothing at first, nothing to tell", true, {}, false},
      {"a session appears", true, {S("pty-1", "")}, true},
      {"unchanged", true, {S("pty-1", "")}, false},
      {"plain shell starts asking", true, {S("pty-1", "approval")}, true},
      {"a second session", true, {S("pty-1", "approval"), S("pty-2", "idle")}, true},
      {"order of the list does not matter",
       true,
       {S("pty-2", "idle"), S("pty-1", "approval")},
       false},
      {"working", true, {S("pty-1", "approval"), S("pty-2", "working")}, true},
      {"changes while nobody is admitted are not compared", false, {S("pty-1", "idle")}, false},
      {"and count once someone is back", true, {S("pty-1", "idle")}, true},
      {"status back to none", true, {S("pty-1", "")}, true},
      {"killed", true, {}, true},
      {"still none", true, {}, false},
  };
  // A running total, so the callback must fire exactly when tick returns true, and no more than
  // once.
  int want = 0;
  for (const auto& t : ticks) {
    authed = t.authed;
    sessions = t.sessions;
    EXPECT_EQ(w.tick(), t.broadcast) << t.name;
    want += t.broadcast ? 1 : 0;
    EXPECT_EQ(broadcasts, want) << t.name;
  }
}

// Each listing carries a new number as its status, so every tick is a change and must broadcast.
// The callbacks run on the watcher's thread, hence the atomic counter and the mutex.
TEST(StatusWatcher, ThreadTicksUntilStopped) {
  std::mutex mu;
  std::condition_variable cv;
  int broadcasts = 0;
  std::atomic<int> n{0};
  StatusWatcher w({.listSessions =
                       [&] {
                         // A new status every tick.
                         return std::vector{S("pty-1", std::to_string(n++))};
                       },
                   .hasAuthedClient = [] { return true; },
                   .broadcastSnapshot =
                       [&] {
                         std::lock_guard lock(mu);
                         ++broadcasts;
                         cv.notify_all();
                       }},
                  std::chrono::milliseconds(1));
  w.Start();
  {
    // The inner scope gives the lock back before Stop. If it were still held, a broadcast could
    // block on it while Stop waits for that thread to finish.
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return broadcasts >= 3; }));
  }
  w.Stop();
  const int after = n.load();
  w.Stop();                    // twice is fine
  EXPECT_EQ(n.load(), after);  // no tick after Stop returned
}

}  // namespace
}  // namespace corvane::agent
