/*
 * Ticks on one thread until stopped; a tick compares the sessions' statuses with the previous map
 * and broadcasts on a difference.
 */
#include "agent/status_watcher.h"

#include <utility>

namespace corvane::agent {

StatusWatcher::StatusWatcher(Deps deps, std::chrono::milliseconds period)
    : deps_(std::move(deps)), period_(period) {}

StatusWatcher::~StatusWatcher() { Stop(); }

void StatusWatcher::Start() {
  std::lock_guard lock(mu_);
  // stop_ is never reset, so a stopped watcher cannot be started again.
  if (thread_.joinable() || stop_) return;
  thread_ = std::thread([this] { loop(); });
}

void StatusWatcher::Stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  // A callback may call Stop on thread_ itself, and a thread cannot join itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void StatusWatcher::loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (cv_.wait_for(lock, period_, [this] { return stop_; })) return;
    lock.unlock();
    tick();
    lock.lock();
  }
}

bool StatusWatcher::tick() {
  // last_ stays untouched, so a status that changed while nobody was connected still differs at
  // the first tick afterwards.
  if (!deps_.hasAuthedClient()) return false;
  std::map<std::string, std::string> now;
  for (auto& s : deps_.listSessions()) now.emplace(std::move(s.session_id), std::move(s.ai_status));
  if (now == last_) return false;
  deps_.broadcastSnapshot();
  last_ = std::move(now);
  return true;
}

}  // namespace corvane::agent
