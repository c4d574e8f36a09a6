/*
 * Runs a ChainAgent against a fake account service and checks what it does to its host through the
 * hooks. A pass refreshes the token, saves the rotated one, fetches the chain, hands it to
 * setAccountChain and reports an outcome, where empty text means success. The agent works on its
 * own thread, so Recorder keeps what the hooks receive under a mutex. A ManualTicker decides when
 * the next pass starts. The agent waits on it only after finishing a pass, so the tests use
 * AwaitWaits(n) to know that n passes are over.
 */
#include "host/chain_agent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "account/fake_account_service.h"

namespace corvane::host {
namespace {

using corvane::testing::Drop;
using corvane::testing::FakeAccountService;
using corvane::testing::Hang;
using corvane::testing::Json;
using corvane::testing::ServiceReply;
using namespace std::chrono_literals;

// Only seq varies. The account id is the one the agents here are started with.
devicechain::Record recordSeq(std::uint64_t seq) {
  devicechain::Record r;
  r.seq = seq;
  r.account_id = "acct-1";
  r.op = "add";
  r.signer = "dev";
  r.ts = 1;
  return r;
}

// Records everything the agent does to the host.
struct Recorder {
  // Guards the recorded fields, which the agent's thread writes and the test reads. setResult and
  // acceptOutcomes are set before the agent starts, so the tests write them without the lock.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::size_t>> chainsSet;  // account, record count
  int clears = 0;
  std::vector<std::string> outcomes;
  std::vector<std::string> saved;
  std::vector<std::string> logs;
  Result<> setResult;
  bool acceptOutcomes = true;

  // The hooks capture this, so a Recorder must outlive the agent that holds them. The tests
  // declare it before the agent, which is then destroyed first.
  ChainAgentHooks hooks() {
    ChainAgentHooks h;
    h.setAccountChain = [this](const std::string& id, const std::vector<devicechain::Record>& r) {
      std::lock_guard lock(mu);
      chainsSet.emplace_back(id, r.size());
      return setResult;
    };
    h.clearAccountChain = [this] {
      std::lock_guard lock(mu);
      ++clears;
      cv.notify_all();
    };
    h.recordOutcome = [this](const std::string& text) {
      std::lock_guard lock(mu);
      outcomes.push_back(text);
      cv.notify_all();
      // Returning false tells the agent that its owner no longer wants outcomes, and the agent
      // then stops.
      return acceptOutcomes;
    };
    h.saveRefreshToken = [this](const std::string& t) {
      std::lock_guard lock(mu);
      saved.push_back(t);
    };
    h.log = [this](std::string_view line) {
      std::lock_guard lock(mu);
      logs.emplace_back(line);
    };
    return h;
  }
  bool awaitOutcomes(std::size_t n) {
    std::unique_lock lock(mu);
    // The 10 s only bound a failing test. The predicate looks at the count, so an outcome recorded
    // before this call is not missed.
    return cv.wait_for(lock, 10s, [&] { return outcomes.size() >= n; });
  }
  bool awaitClear() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return clears > 0; });
  }
};

class ChainAgentTest : public ::testing::Test {
 protected:
  void SetUp() override { service_.SetChain({recordSeq(1), recordSeq(2)}); }

  std::unique_ptr<ChainAgent> start(ChainAgentOptions options = {}) {
    // Replaces whatever makeTicker the caller passed, so the test and the agent share one ticker.
    options.makeTicker = [this] { return ticker_; };
    return std::make_unique<ChainAgent>(service_.BaseURL(), "acct-1", "rt-1", rec_.hooks(),
                                        std::move(options));
  }

  FakeAccountService service_;
  std::shared_ptr<ManualTicker> ticker_ = std::make_shared<ManualTicker>();
  Recorder rec_;
};

TEST_F(ChainAgentTest, PassesAtOnceThenOnEveryTickWithTheRotatedToken) {
  auto agent = start();
  ASSERT_TRUE(ticker_->AwaitWaits(1));
  {
    std::lock_guard lock(rec_.mu);
    ASSERT_EQ(rec_.chainsSet.size(), 1u);
    EXPECT_EQ(rec_.chainsSet[0].first, "acct-1");
    EXPECT_EQ(rec_.chainsSet[0].second, 2u);
    EXPECT_EQ(rec_.outcomes, std::vector<std::string>{""});
    // The pass presented rt-1 and got rt-2 in exchange. The new token is saved for the host and
    // used by the next pass.
    EXPECT_EQ(rec_.saved, std::vector<std::string>{"rt-2"});
  }
  ticker_->Tick();
  ASSERT_TRUE(ticker_->AwaitWaits(2));
  EXPECT_EQ(service_.RefreshTokensSeen(), (std::vector<std::string>{"rt-1", "rt-2"}));
  std::lock_guard lock(rec_.mu);
  EXPECT_EQ(rec_.chainsSet.size(), 2u);
  EXPECT_EQ(rec_.saved, (std::vector<std::string>{"rt-2", "rt-3"}));
  EXPECT_TRUE(rec_.logs.empty());
}

TEST_F(ChainAgentTest, WakeRunsAPassWithoutATick) {
  auto agent = start();
  ASSERT_TRUE(ticker_->AwaitWaits(1));
  // One wake, one pass. (Two wakes in a row may or may not merge, depending
  // on whether the agent took the first before the second came.)
  agent->Wake();
  ASSERT_TRUE(ticker_->AwaitWaits(2));
  EXPECT_EQ(service_.RefreshTokensSeen().size(), 2u);
  agent->Close();
  // Close neither starts a last pass nor lets another begin, so the count stays at two.
  EXPECT_EQ(service_.RefreshTokensSeen().size(), 2u);
  EXPECT_TRUE(agent->Done());
}

TEST_F(ChainAgentTest, SignedOutByEitherRequestClearsTheChainAndStops) {
  struct Case {
    std::string name;
    bool onRefresh;
  };
  for (const Case& c : {Case{"refresh", true}, Case{"chain", false}}) {
    // A service, ticker and recorder per case keep one case's replies and counts out of the next.
    FakeAccountService service;
    service.SetChain({recordSeq(1)});
    auto reply = Json(401, R"({"error":"session revoked"})");
    if (c.onRefresh) {
      service.SetRefreshReply(reply);
    } else {
      service.SetChainReply(reply);
    }
    auto ticker = std::make_shared<ManualTicker>();
    Recorder rec;
    ChainAgent agent(service.BaseURL(), "acct-1", "rt-1", rec.hooks(),
                     {.makeTicker = [&] { return ticker; }});
    // Waiting on the ticker would not work here: after a sign-out the agent ends without asking it
    // for another pass.
    ASSERT_TRUE(rec.awaitClear()) << c.name;
    // Close comes before the checks so that the agent has finished and the counts below can no
    // longer change.
    agent.Close();
    EXPECT_EQ(ticker->Waits(), 0) << c.name << ": the agent waited for another pass";
    std::lock_guard lock(rec.mu);
    EXPECT_EQ(rec.clears, 1) << c.name;
    EXPECT_TRUE(rec.chainsSet.empty()) << c.name;
    EXPECT_EQ(rec.outcomes, std::vector<std::string>{"session revoked"}) << c.name;
    EXPECT_EQ(rec.logs, std::vector<std::string>{"account: signed out of the account service "
                                                 "(session revoked); dropping the account chain"})
        << c.name;
    // A refresh that worked before the chain request failed still counts.
    EXPECT_EQ(rec.saved.size(), c.onRefresh ? 0u : 1u) << c.name;
  }
}

TEST_F(ChainAgentTest, FailedPassesAreRecordedLoggedAndRetriedOnTheNextTick) {
  struct Case {
    std::string name;
    // An empty optional leaves the fake's normal answer in place for that request.
    std::optional<ServiceReply> refresh, chain;
    Result<> setResult;
    std::string outcome;
    // False for the two cases in which no answer arrives: the outcome is still recorded, but no
    // line is logged.
    bool logged;
  };
  const std::string undecodable = account::kUndecodableText;
  const std::string unreachable = account::kUnreachableText;
  const Case cases[] = {
      {"chain 500 with text", {}, Json(500, R"({"error":"boom"})"), {}, "boom", true},
      {"refresh 500 empty", Json(500, ""), {}, {}, "账号服务出错（HTTP 500）", true},
      {"chain not JSON", {}, Json(200, "<html>"), {}, undecodable, true},
      {"refresh not JSON", Json(200, "{"), {}, {}, undecodable, true},
      {"store refuses",
       {},
       {},
       Fail("devicechain: record 2: out of order"),
       "devicechain: record 2: out of order",
       true},
      {"no answer", Drop(), {}, {}, unreachable, false},
      {"chain dropped", {}, Drop(), {}, unreachable, false},
  };
  for (const auto& c : cases) {
    FakeAccountService service;
    service.SetChain({recordSeq(1)});
    service.SetRefreshReply(c.refresh);
    service.SetChainReply(c.chain);
    auto ticker = std::make_shared<ManualTicker>();
    Recorder rec;
    rec.setResult = c.setResult;
    ChainAgent agent(service.BaseURL(), "acct-1", "rt-1", rec.hooks(),
                     {.makeTicker = [&] { return ticker; }});
    ASSERT_TRUE(ticker->AwaitWaits(1)) << c.name;
    // The replies stay set, so the second pass fails in the same way and gives a second equal
    // outcome.
    ticker->Tick();
    ASSERT_TRUE(ticker->AwaitWaits(2)) << c.name;
    agent.Close();
    std::lock_guard lock(rec.mu);
    EXPECT_EQ(rec.outcomes, std::vector<std::string>(2, c.outcome)) << c.name;
    std::vector<std::string> wantLogs;
    if (c.logged) wantLogs.assign(2, "account: reading the device chain: " + c.outcome);
    EXPECT_EQ(rec.logs, wantLogs) << c.name;
    // Failures other than a sign-out keep the chain the host already has.
    EXPECT_EQ(rec.clears, 0) << c.name;
    // The refresh token was replaced and saved whenever the refresh worked.
    if (!c.refresh) {
      EXPECT_EQ(rec.saved, (std::vector<std::string>{"rt-2", "rt-3"})) << c.name;
      EXPECT_EQ(service.RefreshTokensSeen(), (std::vector<std::string>{"rt-1", "rt-2"}));
    } else {
      EXPECT_TRUE(rec.saved.empty()) << c.name;
      // A failed refresh brings no new token, so the second pass presents rt-1 again.
      EXPECT_EQ(service.RefreshTokensSeen(), (std::vector<std::string>{"rt-1", "rt-1"}));
    }
  }
}

TEST_F(ChainAgentTest, APassEndsAfterItsTimeOut) {
  service_.SetChainReply(Hang());
  // The chain request never gets an answer, so only this limit ends the pass. It counts as
  // unreachable and is not logged.
  auto agent = start({.passTimeout = 200ms});
  ASSERT_TRUE(ticker_->AwaitWaits(1));
  std::lock_guard lock(rec_.mu);
  EXPECT_EQ(rec_.outcomes, std::vector<std::string>{account::kUnreachableText});
  EXPECT_TRUE(rec_.logs.empty());
}

TEST_F(ChainAgentTest, CancelAbandonsARequestInFlightAndDropsItsOutcome) {
  service_.SetRefreshReply(Hang());
  auto agent = start();  // 20 s pass time-out: only the cancel can end it
  // Makes sure the refresh is in flight, so that the cancel interrupts a request and not an agent
  // that has yet to send one.
  ASSERT_TRUE(service_.Loopback().AwaitRequests(1));
  agent->Cancel();
  agent->Close();
  EXPECT_TRUE(agent->Done());
  std::lock_guard lock(rec_.mu);
  EXPECT_TRUE(rec_.outcomes.empty());
  EXPECT_TRUE(rec_.chainsSet.empty());
  EXPECT_EQ(ticker_->Waits(), 0);
}

TEST_F(ChainAgentTest, AnOutcomeTheOwnerRefusesStopsTheAgent) {
  rec_.acceptOutcomes = false;
  auto agent = start();
  ASSERT_TRUE(rec_.awaitOutcomes(1));
  agent->Close();
  // The agent left before its first wait, though the pass itself had succeeded.
  EXPECT_EQ(ticker_->Waits(), 0);
}

TEST(Tickers, InterruptIsKeptUntilTheNextWait) {
  IntervalTicker hourly(std::chrono::hours(1));
  // The interrupt comes before the wait and must be kept, or the wait below would block for an
  // hour.
  hourly.Interrupt();
  EXPECT_FALSE(hourly.Wait());

  ManualTicker manual;
  manual.Interrupt();
  EXPECT_FALSE(manual.Wait());
  // A tick given while nobody waits is kept too, but two of them satisfy one wait only. The second
  // wait then ends by the interrupt, not by a left-over tick.
  manual.Tick();
  manual.Tick();  // merged
  EXPECT_TRUE(manual.Wait());
  manual.Interrupt();
  EXPECT_FALSE(manual.Wait());
  // Interrupted waits are counted as well: false, true, false.
  EXPECT_EQ(manual.Waits(), 3);
}

TEST(Tickers, IntervalTickerTicksOnItsSchedule) {
  IntervalTicker fast(std::chrono::milliseconds(1));
  EXPECT_TRUE(fast.Wait());
  EXPECT_TRUE(fast.Wait());
}

}  // namespace
}  // namespace corvane::host
