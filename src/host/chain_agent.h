// The chain agent: keeps the host's copy of the account device chain fresh
// from the account service for one signed-in session.
//
// A ChainAgent runs `keepChainFresh` on a thread of its own: a pass at once,
// then one on every tick of its ticker (300 s) and whenever woken. A pass
// trades the current refresh token for an access token and a new refresh
// token, fetches the whole chain and hands it to `setAccountChain`; the pass
// has 20 s in all. A 401 from the service means the session is signed out:
// the agent clears the chain and stops by itself.
//
// The agent knows nothing of the server: it reaches the rest of the host
// only through its hooks, which it calls on its own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "account/client.h"
#include "devicechain/record.h"
#include "util/error.h"

namespace corvane::host {

inline constexpr std::chrono::seconds kChainRefreshInterval{300};
inline constexpr std::chrono::seconds kChainPassTimeout{20};

// Where the agent's periodic passes come from. Wait blocks until a tick is
// due (true) or Interrupt is called (false). An Interrupt that comes while
// nobody waits is kept, so the next Wait returns false at once. Wait is
// called by one thread; Interrupt from any.
class Ticker {
 public:
  virtual ~Ticker() = default;
  virtual bool Wait() = 0;
  virtual void Interrupt() = 0;
};

// Ticks every `interval` of the steady clock, counted from its creation. A
// tick that fell due while nobody waited is delivered once at the next Wait;
// further missed ticks are dropped, and the ticks stay on their schedule.
class IntervalTicker final : public Ticker {
 public:
  explicit IntervalTicker(std::chrono::steady_clock::duration interval);
  bool Wait() override;
  void Interrupt() override;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  const std::chrono::steady_clock::duration interval_;
  std::chrono::steady_clock::time_point next_;
  bool interrupted_ = false;
};

// A ticker that ticks when told, for tests. Ticks that nobody took merge
// into one, as with a real ticker.
class ManualTicker final : public Ticker {
 public:
  bool Wait() override;
  void Interrupt() override;

  void Tick();
  // How many times Wait was entered.
  int Waits();
  // Blocks until Wait was entered at least n times; false after `limit`.
  bool AwaitWaits(int n, std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool tick_ = false;
  bool interrupted_ = false;
  int waits_ = 0;
};

// What the agent may do to the host. Every hook is called on the agent's
// thread; only `saveRefreshToken` and `log` may be empty.
struct ChainAgentHooks {
  // Installs a whole chain fetched from the service; its error is the pass's.
  std::function<Result<>(const std::string& accountID,
                         const std::vector<devicechain::Record>& records)>
      setAccountChain;
  // Drops the account chain (the session was signed out).
  std::function<void()> clearAccountChain;
  // Records a pass's outcome (empty text: success). Answers false when the
  // agent was cancelled meanwhile: the outcome is then dropped and the agent
  // stops. Must decide under the same lock that cancels the agent.
  std::function<bool(const std::string& errorText)> recordOutcome;
  // Receives every new refresh token, so the session's owner can keep it.
  std::function<void(const std::string& refreshToken)> saveRefreshToken;
  std::function<void(std::string_view line)> log;  // empty: the process log
};

struct ChainAgentOptions {
  std::chrono::milliseconds passTimeout = kChainPassTimeout;
  account::ClientOptions client;  // its whole-request time-out is 20 s
  // Makes the agent's ticker; empty: an IntervalTicker of 300 s.
  std::function<std::shared_ptr<Ticker>()> makeTicker;
};

class ChainAgent {
 public:
  // Starts keepChainFresh at once. The refresh token is wiped when the agent
  // ends.
  ChainAgent(std::string serviceURL, std::string accountID, std::string refreshToken,
             ChainAgentHooks hooks, ChainAgentOptions options);
  // Close().
  ~ChainAgent();
  ChainAgent(const ChainAgent&) = delete;
  ChainAgent& operator=(const ChainAgent&) = delete;

  // Asks the agent to stop without waiting: a request in flight is abandoned
  // and its outcome dropped.
  void Cancel();
  // Asks for a pass now; a second wake before the pass starts is merged.
  void Wake();
  // Cancel, then wait until the agent's thread has ended. Call it from one
  // thread, never from a hook.
  void Close();
  // The agent has ended (cancelled, or stopped after a 401).
  bool Done() const { return done_.load(); }

 private:
  void keepChainFresh(std::stop_token stop);
  account::Result<> refreshChainOnce(const std::stop_token& stop, account::Client& client,
                                     std::string& currentToken);
  bool waitForNextPass(const std::stop_token& stop);
  void log(std::string_view line) const;

  const std::string serviceURL_;
  const std::string accountID_;
  std::string refreshToken_;  // handed to the agent's thread at its start
  ChainAgentHooks hooks_;
  ChainAgentOptions options_;
  std::shared_ptr<Ticker> ticker_;
  std::mutex mu_;
  bool wake_ = false;  // the wake signal, room for one
  std::atomic<bool> done_{false};
  std::jthread thread_;  // last: started once everything above is set
};

}  // namespace corvane::host
