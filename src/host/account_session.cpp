#include "host/account_session.h"

#include <utility>

#include "account/error.h"
#include "auth/store.h"

namespace corvane::host {

AccountSync::AccountSync(auth::Store& store, std::function<void()> onChainChanged,
                         AccountSyncOptions options)
    : store_(store),
      onChainChanged_(std::move(onChainChanged)),
      options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : util::SystemClock::Instance()) {}

AccountSync::~AccountSync() { Close(); }

void AccountSync::SetAccountSession(std::optional<AccountSession> session) {
  std::vector<std::unique_ptr<ChainAgent>> finished;
  {
    std::lock_guard lock(mu_);
    ++generation_;
    if (agent_) {
      agent_->Cancel();
      retired_.push_back(std::move(agent_));
    }
    lastError_.clear();
    lastSuccess_.reset();
    finished = takeFinishedLocked();
    if (session && !closed_ && !session->ServiceURL.empty() && !session->RefreshToken.empty()) {
      ChainAgentHooks hooks;
      hooks.setAccountChain = [this](const std::string& accountID,
                                     const std::vector<devicechain::Record>& records) {
        return SetAccountChain(accountID, records);
      };
      hooks.clearAccountChain = [this] { ClearAccountChain(); };
      hooks.recordOutcome = [this, gen = generation_](const std::string& text) {
        return recordOutcome(gen, text);
      };
      hooks.saveRefreshToken = std::move(session->SaveRefreshToken);
      hooks.log = options_.log;
      // The agent's first call back into this object comes after its first
      // pass, so starting it under the lock cannot block it.
      agent_ =
          std::make_unique<ChainAgent>(session->ServiceURL, session->AccountID,
                                       session->RefreshToken, std::move(hooks), options_.agent);
    }
  }
  if (session) account::WipeText(session->RefreshToken);
  finished.clear();  // joins threads that have already ended
}

std::vector<std::unique_ptr<ChainAgent>> AccountSync::takeFinishedLocked() {
  std::vector<std::unique_ptr<ChainAgent>> out;
  for (auto it = retired_.begin(); it != retired_.end();) {
    if ((*it)->Done()) {
      out.push_back(std::move(*it));
      it = retired_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

bool AccountSync::recordOutcome(std::uint64_t generation, const std::string& errorText) {
  std::lock_guard lock(mu_);
  if (generation != generation_ || closed_) return false;
  lastError_ = errorText;
  if (errorText.empty()) lastSuccess_ = clock_.Now();
  return true;
}

Result<> AccountSync::SetAccountChain(std::string_view accountID,
                                      std::span<const devicechain::Record> records) {
  auto r = store_.SetAccountChain(accountID, records);
  if (r && onChainChanged_) onChainChanged_();
  return r;
}

void AccountSync::ClearAccountChain() {
  store_.ClearAccountChain();
  if (onChainChanged_) onChainChanged_();
}

void AccountSync::Wake() {
  std::lock_guard lock(mu_);
  if (agent_) agent_->Wake();
}

std::string AccountSync::LastError() const {
  std::lock_guard lock(mu_);
  return lastError_;
}

std::optional<util::SysTime> AccountSync::LastSuccess() const {
  std::lock_guard lock(mu_);
  return lastSuccess_;
}

bool AccountSync::AgentRunning() const {
  std::lock_guard lock(mu_);
  return agent_ && !agent_->Done();
}

void AccountSync::Close() {
  std::vector<std::unique_ptr<ChainAgent>> all;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    ++generation_;
    if (agent_) all.push_back(std::move(agent_));
    for (auto& a : retired_) all.push_back(std::move(a));
    retired_.clear();
    for (auto& a : all) a->Cancel();
  }
  for (auto& a : all) a->Close();
}

}  // namespace corvane::host
