#include "platform/win/sleep_win.h"

#include <utility>

#include "platform/win/win_api.h"

namespace corvane::platform::win {
namespace {

const SystemFn<decltype(::SetThreadExecutionState)> kSetThreadExecutionState{
    Dll::Kernel32, "SetThreadExecutionState"};

}  // namespace

ExecutionStateFn SystemExecutionState() {
  return [](std::uint32_t flags) -> std::uint32_t {
    if (!kSetThreadExecutionState) return 0;
    return static_cast<std::uint32_t>(
        kSetThreadExecutionState(static_cast<EXECUTION_STATE>(flags)));
  };
}

StayAwake::StayAwake(ExecutionStateFn setState) : setState_(std::move(setState)) {}

StayAwake::~StayAwake() { Set(false); }

void StayAwake::hold() {
  setState_(kEsContinuous | kEsSystemRequired | kEsDisplayRequired);
  std::unique_lock lock(mu_);
  requested_ = true;
  cv_.notify_all();
  cv_.wait(lock, [&] { return stop_; });
  lock.unlock();
  setState_(kEsContinuous);
}

void StayAwake::Set(bool on) {
  std::lock_guard one(setMu_);
  std::unique_lock lock(mu_);
  if (on) {
    if (thread_.joinable()) return;
    stop_ = false;
    requested_ = false;
    thread_ = std::thread([this] { hold(); });
    cv_.wait(lock, [&] { return requested_; });
    return;
  }
  if (!thread_.joinable()) return;
  stop_ = true;
  cv_.notify_all();
  std::thread t = std::move(thread_);
  lock.unlock();
  t.join();
}

bool StayAwake::Holding() const {
  std::lock_guard lock(mu_);
  return thread_.joinable();
}

}  // namespace corvane::platform::win
