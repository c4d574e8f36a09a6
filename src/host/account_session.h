// The host's account session: at most one signed-in session whose chain
// agent keeps the account device chain fresh, and the server's own ways of
// replacing or dropping the chain.
//
// The server owns one AccountSync. Every member may be called from any
// thread; Close (and so the destructor) waits for the agents' threads, so it
// must not be called from an agent's hook, nor while holding a lock that
// `onChainChanged` takes. A chain
// change of any origin calls `onChainChanged` (the server closes account
// devices that are no longer trusted) on the caller's thread, without a
// lock of this object held.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devicechain/record.h"
#include "host/chain_agent.h"
#include "util/clock.h"
#include "util/error.h"

namespace corvane::auth {
class Store;
}

namespace corvane::host {

struct AccountSession {
  std::string ServiceURL;  // base URL of the account service
  std::string AccountID;
  std::string RefreshToken;  // wiped once handed to the agent
  // Receives every new refresh token, on the agent's thread; optional.
  std::function<void(const std::string& refreshToken)> SaveRefreshToken;
};

struct AccountSyncOptions {
  ChainAgentOptions agent;
  const util::Clock* clock = nullptr;         // null: the system clock
  std::function<void(std::string_view)> log;  // empty: the process log
};

class AccountSync {
 public:
  AccountSync(auth::Store& store, std::function<void()> onChainChanged,
              AccountSyncOptions options = {});
  // Close().
  ~AccountSync();
  AccountSync(const AccountSync&) = delete;
  AccountSync& operator=(const AccountSync&) = delete;

  // Stops the running agent (without waiting for it) and forgets the last
  // outcome; then, for a session with a service URL and a refresh token,
  // starts a new agent. No session, or one without either, only stops.
  void SetAccountSession(std::optional<AccountSession> session);

  // The trust store's SetAccountChain; on success the chain-change call.
  Result<> SetAccountChain(std::string_view accountID,
                           std::span<const devicechain::Record> records);
  // The trust store's ClearAccountChain, then the chain-change call.
  void ClearAccountChain();

  // Asks the running agent for a pass now.
  void Wake();

  // The text of the last pass's error (empty after a success or before the
  // first pass), and the time of the last successful pass.
  std::string LastError() const;
  std::optional<util::SysTime> LastSuccess() const;
  // An agent runs for the current session (it ends by itself on a 401).
  bool AgentRunning() const;

  // Stops every agent and waits for their threads; later sessions start no
  // agent. Idempotent. Not from an agent's hook.
  void Close();

 private:
  bool recordOutcome(std::uint64_t generation, const std::string& errorText);
  std::vector<std::unique_ptr<ChainAgent>> takeFinishedLocked();

  auth::Store& store_;
  const std::function<void()> onChainChanged_;
  const AccountSyncOptions options_;
  const util::Clock& clock_;

  mutable std::mutex mu_;  // the agent lock
  std::unique_ptr<ChainAgent> agent_;
  // Cancelled agents whose threads may still be finishing a pass; joined
  // once done, or by Close.
  std::vector<std::unique_ptr<ChainAgent>> retired_;
  std::uint64_t generation_ = 0;  // of agent_; a stale agent's outcome is dropped
  std::string lastError_;
  std::optional<util::SysTime> lastSuccess_;
  bool closed_ = false;
};

}  // namespace corvane::host
