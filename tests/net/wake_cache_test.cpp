// The host's cache of its own wake targets, with a scripted discovery and a
// clock the test moves.
#include "net/wake_cache.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

namespace corvane::net {
namespace {

using Targets = std::vector<protocol::WakeTarget>;

// Each discovery answers the next list; while `held` it waits for Release.
class ScriptedDiscovery {
 public:
  Targets operator()() {
    std::unique_lock lock(mu_);
    ++started_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return !held_; });
    return {{.mac = "00:00:00:00:00:0" + std::to_string(started_), .broadcast = "", .wired = true}};
  }
  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    held_ = false;
    cv_.notify_all();
  }
  void WaitStarted(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return started_ >= n; });
  }
  int Started() {
    std::lock_guard lock(mu_);
    return started_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int started_ = 0;
  bool held_ = false;
};

Targets Mac(int n) {
  return {{.mac = "00:00:00:00:00:0" + std::to_string(n), .broadcast = "", .wired = true}};
}

struct CacheTest : ::testing::Test {
  ScriptedDiscovery discovery;
  util::FakeClock clock;
  WakeTargetCache cache{[this] { return discovery(); }, &clock};
};

TEST_F(CacheTest, TheFirstCallerWaitsForTheFirstDiscovery) {
  discovery.Hold();
  auto first = std::async(std::launch::async, [this] { return cache.Targets(); });
  discovery.WaitStarted(1);
  // Still held: the caller has nothing to return yet.
  discovery.Release();
  auto got = first.get();
  EXPECT_TRUE(got.ready);
  EXPECT_EQ(got.targets, Mac(1));
  EXPECT_EQ(discovery.Started(), 1);
}

TEST_F(CacheTest, WarmStartsOneDiscoveryThatCallersShare) {
  discovery.Hold();
  cache.Warm();
  cache.Warm();  // one runs: no second
  discovery.WaitStarted(1);
  auto a = std::async(std::launch::async, [this] { return cache.Targets(); });
  auto b = std::async(std::launch::async, [this] { return cache.Targets(); });
  discovery.Release();
  EXPECT_EQ(a.get().targets, Mac(1));
  EXPECT_EQ(b.get().targets, Mac(1));
  EXPECT_EQ(discovery.Started(), 1);
}

TEST_F(CacheTest, AFreshListIsAnsweredWithoutADiscovery) {
  EXPECT_EQ(cache.Targets().targets, Mac(1));
  clock.Advance(std::chrono::seconds(60));
  cache.Warm();
  EXPECT_EQ(cache.Targets().targets, Mac(1));
  cache.WaitIdle();
  EXPECT_EQ(discovery.Started(), 1);
}

TEST_F(CacheTest, AStaleListComesBackAtOnceAndStartsARefresh) {
  EXPECT_EQ(cache.Targets().targets, Mac(1));
  clock.Advance(std::chrono::seconds(61));
  discovery.Hold();
  // The discovery is held: a caller that waited for it would never return.
  auto stale = cache.Targets();
  EXPECT_TRUE(stale.ready);
  EXPECT_EQ(stale.targets, Mac(1));
  discovery.WaitStarted(2);
  // One refresh at a time.
  EXPECT_EQ(cache.Targets().targets, Mac(1));
  discovery.Release();
  cache.WaitIdle();
  EXPECT_EQ(cache.Targets().targets, Mac(2));
  EXPECT_EQ(discovery.Started(), 2);
}

TEST_F(CacheTest, WarmRefreshesAStaleList) {
  EXPECT_EQ(cache.Targets().targets, Mac(1));
  clock.Advance(std::chrono::seconds(61));
  cache.Warm();
  cache.WaitIdle();
  EXPECT_EQ(cache.Targets().targets, Mac(2));
}

TEST(WakeCacheDestructionTest, WaitsForARunningDiscovery) {
  ScriptedDiscovery discovery;
  discovery.Hold();
  auto cache = std::make_unique<WakeTargetCache>([&] { return discovery(); });
  cache->Warm();
  discovery.WaitStarted(1);
  auto gone = std::async(std::launch::async, [&] { cache.reset(); });
  discovery.Release();
  gone.get();  // under ASan a worker outliving the cache would touch freed memory
  EXPECT_EQ(discovery.Started(), 1);
}

}  // namespace
}  // namespace corvane::net
