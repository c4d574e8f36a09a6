#include "host/chain_agent.h"

#include <fmt/format.h>

#include <utility>

#include "util/log.h"

namespace corvane::host {

// ---- tickers ----

IntervalTicker::IntervalTicker(std::chrono::steady_clock::duration interval)
    : interval_(interval), next_(std::chrono::steady_clock::now() + interval) {}

bool IntervalTicker::Wait() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (interrupted_) {
      interrupted_ = false;
      return false;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= next_) {
      while (next_ <= now) next_ += interval_;
      return true;
    }
    cv_.wait_until(lock, next_);
  }
}

void IntervalTicker::Interrupt() {
  {
    std::lock_guard lock(mu_);
    interrupted_ = true;
  }
  cv_.notify_all();
}

bool ManualTicker::Wait() {
  std::unique_lock lock(mu_);
  ++waits_;
  cv_.notify_all();
  cv_.wait(lock, [&] { return tick_ || interrupted_; });
  if (interrupted_) {
    interrupted_ = false;
    return false;
  }
  tick_ = false;
  return true;
}

void ManualTicker::Interrupt() {
  {
    std::lock_guard lock(mu_);
    interrupted_ = true;
  }
  cv_.notify_all();
}

void ManualTicker::Tick() {
  {
    std::lock_guard lock(mu_);
    tick_ = true;
  }
  cv_.notify_all();
}

int ManualTicker::Waits() {
  std::lock_guard lock(mu_);
  return waits_;
}

bool ManualTicker::AwaitWaits(int n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return waits_ >= n; });
}

// ---- the agent ----

ChainAgent::ChainAgent(std::string serviceURL, std::string accountID, std::string refreshToken,
                       ChainAgentHooks hooks, ChainAgentOptions options)
    : serviceURL_(std::move(serviceURL)),
      accountID_(std::move(accountID)),
      refreshToken_(std::move(refreshToken)),
      hooks_(std::move(hooks)),
      options_(std::move(options)) {
  account::WipeText(refreshToken);  // what a short token's move may leave behind
  ticker_ = options_.makeTicker ? options_.makeTicker() : nullptr;
  if (!ticker_) ticker_ = std::make_shared<IntervalTicker>(kChainRefreshInterval);
  thread_ = std::jthread([this](std::stop_token stop) { keepChainFresh(std::move(stop)); });
}

ChainAgent::~ChainAgent() { Close(); }

void ChainAgent::Cancel() {
  thread_.request_stop();
  ticker_->Interrupt();
}

void ChainAgent::Wake() {
  {
    std::lock_guard lock(mu_);
    wake_ = true;
  }
  ticker_->Interrupt();
}

void ChainAgent::Close() {
  Cancel();
  if (thread_.joinable()) thread_.join();
}

void ChainAgent::log(std::string_view line) const {
  if (hooks_.log) {
    hooks_.log(line);
  } else {
    util::LogLine(line);
  }
}

void ChainAgent::keepChainFresh(std::stop_token stop) {
  account::Client client(serviceURL_, options_.client);
  std::string current = std::move(refreshToken_);
  account::WipeText(refreshToken_);
  while (!stop.stop_requested()) {
    auto outcome = refreshChainOnce(stop, client, current);
    const std::string text = outcome ? std::string() : outcome.error().Msg;
    if (stop.stop_requested()) break;
    if (hooks_.recordOutcome && !hooks_.recordOutcome(text)) break;
    if (!outcome && account::IsSignedOut(outcome.error())) {
      log(fmt::format("account: signed out of the account service ({}); dropping the account chain",
                      text));
      hooks_.clearAccountChain();
      break;
    }
    // No answer at all is the common case of a host off the network: the
    // next tick simply tries again, without filling the log.
    if (!outcome && !account::IsUnreachable(outcome.error())) {
      log(fmt::format("account: reading the device chain: {}", text));
    }
    if (!waitForNextPass(stop)) break;
  }
  account::WipeText(current);
  done_ = true;
}

account::Result<> ChainAgent::refreshChainOnce(const std::stop_token& stop, account::Client& client,
                                               std::string& currentToken) {
  account::CallContext ctx{stop, std::chrono::steady_clock::now() + options_.passTimeout};
  auto refreshed = client.Refresh(ctx, currentToken);
  if (!refreshed) return std::unexpected(refreshed.error());
  account::WipeText(currentToken);
  currentToken = refreshed->refresh_token;
  if (hooks_.saveRefreshToken) hooks_.saveRefreshToken(currentToken);

  auto records = client.Chain(ctx, refreshed->access_token);
  account::Wipe(*refreshed);
  if (!records) return std::unexpected(records.error());
  // A cancelled agent installs nothing: its session is no longer the host's.
  if (stop.stop_requested()) return std::unexpected(account::ErrUnreachable());
  auto set = hooks_.setAccountChain(accountID_, *records);
  if (!set) return std::unexpected(account::Error{0, set.error().text});
  return {};
}

bool ChainAgent::waitForNextPass(const std::stop_token& stop) {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (stop.stop_requested()) return false;
      if (wake_) {
        wake_ = false;
        return true;
      }
    }
    if (ticker_->Wait()) return !stop.stop_requested();
  }
}

}  // namespace corvane::host
