#include "net/wake_cache.h"

#include "net/wake.h"

namespace corvane::net {

WakeTargetCache::WakeTargetCache(DiscoverFn discover, const util::Clock* clock)
    : discover_(discover ? std::move(discover) : DiscoverFn([] { return WakeTargets(); })),
      clock_(clock ? clock : &util::SystemClock::Instance()) {}

WakeTargetCache::~WakeTargetCache() {
  std::thread w;
  {
    std::lock_guard lock(mu_);
    w = std::move(worker_);
  }
  if (w.joinable()) w.join();
}

void WakeTargetCache::startLocked() {
  refreshing_ = true;
  // The last worker has stored its result and is at most returning.
  if (worker_.joinable()) worker_.join();
  worker_ = std::thread([this] { refresh(); });
}

void WakeTargetCache::Warm() {
  std::lock_guard lock(mu_);
  if (refreshing_) return;
  if (ready_ && clock_->Now() - last_ <= kWakeTargetsFresh) return;
  startLocked();
}

WakeTargetCache::Snapshot WakeTargetCache::Targets() {
  std::unique_lock lock(mu_);
  if (ready_) {
    if (!refreshing_ && clock_->Now() - last_ > kWakeTargetsFresh) startLocked();
    return {targets_, ready_};
  }
  if (!refreshing_) startLocked();
  changed_.wait(lock, [this] { return ready_; });
  return {targets_, ready_};
}

void WakeTargetCache::refresh() {
  auto found = discover_();
  {
    std::lock_guard lock(mu_);
    targets_ = std::move(found);
    ready_ = true;
    last_ = clock_->Now();
    refreshing_ = false;
  }
  changed_.notify_all();
}

void WakeTargetCache::WaitIdle() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return !refreshing_; });
}

}  // namespace corvane::net
