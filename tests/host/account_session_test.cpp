/*
 * Drives AccountSync against a fake account service, an in-memory store, a fake clock and a ticker
 * moved by hand. A session starts an agent on its own thread, which refreshes the token, reads the
 * device chain and offers it to the store; then it waits on the ticker for the next round. The
 * tests set the service's reply first, start or tick the agent, and wait until it is back at the
 * ticker or has ended before they look at the results. Log lines and saved tokens are shared
 * between the threads under one mutex.
 */
#include "host/account_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "account/fake_account_service.h"
#include "auth/store.h"
#include "devicechain/builder.h"
#include "devicechain/device_id.h"
#include "devicechain/signers.h"

namespace corvane::host {
namespace {

using corvane::testing::FakeAccountService;
using corvane::testing::Hang;
using corvane::testing::Json;
using devicechain::ChainBuilder;
using devicechain::Record;
using devicechain::testing::MakeSigner;
using devicechain::testing::Must;
using namespace std::chrono_literals;

// Both texts are expected twice: on their own from LastError, and behind a prefix in the log.
constexpr char kHostNotOnChain[] = "这台设备不在账号的设备列表里，还没被允许加入账号";
constexpr char kForked[] = "devicechain: the chain is behind or forked from one already seen";

// The fixed seed gives the host the same key, and so the same device id, on every run. The id is
// derived from the public key, so the two cannot be set independently.
auth::Identity hostIdentity() {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(7);
  auto keys = crypto::Ed25519FromSeed(seed);
  auth::Identity id;
  id.public_key.assign(keys->publicKey.begin(), keys->publicKey.end());
  id.private_key = std::move(keys->privateKey);
  id.device_id = devicechain::DeviceIDForKey(crypto::ByteView(id.public_key));
  id.device_name = "host";
  return id;
}

// Each number gives a different signer, and the same number gives the same one again. hostPQ lends
// only its ML-DSA key, because the host's Ed25519 key comes from hostIdentity.
struct Signers {
  devicechain::Signer phone = MakeSigner(1), tablet = MakeSigner(2), other = MakeSigner(3);
  devicechain::Signer recovery = MakeSigner(9), hostPQ = MakeSigner(50);
};
const Signers& signers() {
  // Built once and shared, so chains made in different places of a test carry the same devices.
  static const Signers s;
  return s;
}

// Waits, bounded, for the agent's thread to end by itself.
bool awaitAgentEnd(const AccountSync& sync) {
  // Gives up after about ten seconds, so a stuck agent fails the test instead of hanging it.
  for (int i = 0; i < 10000 && sync.AgentRunning(); ++i) std::this_thread::sleep_for(1ms);
  return !sync.AgentRunning();
}

// Members are built in the order of declaration and destroyed in reverse, so sync_ goes first,
// while all that its agents use still exists.
class AccountSyncTest : public ::testing::Test {
 protected:
  AccountSyncTest()
      : store_(auth::NewMemoryStore(hostIdentity(), "", clock_)),
        sync_(
            *store_, [this] { ++chainChanges_; }, options()) {
    // The host's entry on the chain must carry the very key the store identifies itself with, or
    // the host would not find itself there. It is filled in here because it needs the finished
    // store.
    hostKeys_ = {store_->Identity().PublicKeyBase64(), signers().hostPQ.Keys().mldsa};
  }

  AccountSyncOptions options() {
    AccountSyncOptions o;
    // Reads ticker_ when an agent asks for it, not when the options are built, so a test can swap
    // in a new ticker before the next session.
    o.agent.makeTicker = [this] { return ticker_; };
    o.clock = &clock_;
    // Called from the agent's thread too, hence the lock and the copy that logs() returns.
    o.log = [this](std::string_view line) {
      std::lock_guard lock(logMu_);
      logs_.emplace_back(line);
    };
    return o;
  }

  // genesis by the phone, then the host and the tablet added by the phone.
  ChainBuilder accountWithHost(std::string account = "acct-1") {
    ChainBuilder b(std::move(account), 1000);
    Must(b.Genesis(signers().phone, signers().recovery, "phone", "ios"));
    Must(b.Add(signers().phone, hostKeys_, "host", "windows"));
    Must(b.Add(signers().phone, signers().tablet.Keys(), "tablet", "android"));
    return b;
  }

  AccountSession session(std::string url) {
    // Keeps each refresh token the agent is given in exchange, in the order they arrive.
    return AccountSession{std::move(url), "acct-1", "rt-1", [this](const std::string& t) {
                            std::lock_guard lock(logMu_);
                            saved_.push_back(t);
                          }};
  }

  std::vector<std::string> logs() {
    std::lock_guard lock(logMu_);
    return logs_;
  }
  bool tabletIsPeer() {
    // Asks with id and key together, as a peer is known by both.
    return store_->IsAccountPeer(signers().tablet.id, signers().tablet.Keys().ed25519);
  }

  util::FakeClock clock_;
  std::unique_ptr<auth::Store> store_;
  std::shared_ptr<ManualTicker> ticker_ = std::make_shared<ManualTicker>();
  std::atomic<int> chainChanges_{0};
  std::mutex logMu_;
  std::vector<std::string> logs_, saved_;
  devicechain::Keys hostKeys_;
  FakeAccountService service_;
  AccountSync sync_;  // last: its agents call into everything above
};

TEST_F(AccountSyncTest, ASessionInstallsTheServiceChain) {
  auto chain = accountWithHost();
  service_.SetChain(chain.Records());
  sync_.SetAccountSession(session(service_.BaseURL()));
  // Once the agent waits on the ticker its first round is over, so the checks below do not race
  // with it.
  ASSERT_TRUE(ticker_->AwaitWaits(1));

  // One for each record: genesis, host, tablet.
  EXPECT_EQ(store_->AccountChainHead().seq, 3u);
  EXPECT_TRUE(tabletIsPeer());
  EXPECT_EQ(chainChanges_.load(), 1);
  EXPECT_EQ(sync_.LastError(), "");
  // Equality works because the fake clock has not been moved since the round.
  EXPECT_EQ(sync_.LastSuccess(), clock_.Now());
  EXPECT_TRUE(sync_.AgentRunning());
  EXPECT_TRUE(logs().empty());
  std::lock_guard lock(logMu_);
  // The service exchanged "rt-1" for a new token, and the agent must pass that on to be saved.
  EXPECT_EQ(saved_, std::vector<std::string>{"rt-2"});
}

TEST_F(AccountSyncTest, ChainsFromTheServiceAreCheckedAgainstTheCurrentOne) {
  auto chain = accountWithHost();
  service_.SetChain(chain.Records());
  sync_.SetAccountSession(session(service_.BaseURL()));
  ASSERT_TRUE(ticker_->AwaitWaits(1));
  auto firstSuccess = *sync_.LastSuccess();

  // Same three first records, then a fourth that rewrites history: a fork.
  ChainBuilder fork("acct-1", 1000);
  Must(fork.Genesis(signers().phone, signers().recovery, "phone", "ios"));
  Must(fork.Add(signers().phone, hostKeys_, "host", "windows"));
  // Here the fork leaves the chain already held, whose third record adds the tablet. With four
  // records it is longer, but it does not extend the held one, so its length must not win.
  Must(fork.Add(signers().phone, signers().other.Keys(), "other", "android"));
  Must(fork.Add(signers().phone, signers().tablet.Keys(), "tablet", "android"));

  // A copy with one more record is a true continuation, and would reach seq 4 if it did not remove
  // the host itself.
  ChainBuilder dropsHost = chain;
  Must(dropsHost.Remove(signers().phone, store_->Identity().device_id));

  ChainBuilder dropsTablet = chain;
  Must(dropsTablet.Remove(signers().phone, signers().tablet.id));

  struct Step {
    std::string name;
    std::vector<Record> served;
    std::string error;  // "" : taken or kept
    std::uint64_t seqAfter;
    bool tabletAfter;
  };
  // The order matters: the first three leave the held chain at seq 3, so each is judged against
  // the same state. Only the last is taken, and it moves the head to 4.
  const Step steps[] = {
      {"shorter chain is kept",
       {chain.Records().begin(), chain.Records().begin() + 2},
       "",
       3,
       true},
      {"forked chain", fork.Records(), kForked, 3, true},
      {"host removed", dropsHost.Records(), kHostNotOnChain, 3, true},
      {"tablet removed", dropsTablet.Records(), "", 4, false},
  };
  int wait = 1;
  for (const auto& s : steps) {
    // Moves the time before each round, so that a success in this step can be told from an earlier
    // one.
    clock_.Advance(300s);
    service_.SetChain(s.served);
    ticker_->Tick();
    // Each tick lets the agent run one round and return to waiting, so the count grows by one per
    // step.
    ASSERT_TRUE(ticker_->AwaitWaits(++wait)) << s.name;
    EXPECT_EQ(sync_.LastError(), s.error) << s.name;
    EXPECT_EQ(store_->AccountChainHead().seq, s.seqAfter) << s.name;
    EXPECT_EQ(tabletIsPeer(), s.tabletAfter) << s.name;
    if (s.error.empty()) {
      EXPECT_EQ(sync_.LastSuccess(), clock_.Now()) << s.name;
    } else {
      EXPECT_LT(sync_.LastSuccess(), clock_.Now()) << s.name;
      // An empty optional compares less than any value, so the check above would also pass if a
      // failure had wiped the last success. This one rules that out.
      EXPECT_GE(sync_.LastSuccess(), firstSuccess) << s.name;
    }
  }
  EXPECT_EQ(logs(), (std::vector<std::string>{
                        "account: reading the device chain: " + std::string(kForked),
                        "account: reading the device chain: " + std::string(kHostNotOnChain)}));
  // Every chain the store took (or kept) told the server: 1 + shorter + tablet removed.
  EXPECT_EQ(chainChanges_.load(), 3);
}

TEST_F(AccountSyncTest, SignedOutDropsTheChainAndTheAgentEnds) {
  service_.SetChain(accountWithHost().Records());
  sync_.SetAccountSession(session(service_.BaseURL()));
  ASSERT_TRUE(ticker_->AwaitWaits(1));
  ASSERT_TRUE(tabletIsPeer());

  // The 401 on refresh is final for the agent: it drops the chain and ends, where the other
  // failures above only leave an error and wait for the next tick.
  service_.SetRefreshReply(Json(401, R"({"error":"signed out"})"));
  ticker_->Tick();
  ASSERT_TRUE(awaitAgentEnd(sync_));
  // Seq 0 means that the store holds no account chain.
  EXPECT_EQ(store_->AccountChainHead().seq, 0u);
  EXPECT_FALSE(tabletIsPeer());
  // One call for installing the chain and one for dropping it.
  EXPECT_EQ(chainChanges_.load(), 2);
  EXPECT_EQ(sync_.LastError(), "signed out");
  EXPECT_EQ(logs(), std::vector<std::string>{"account: signed out of the account service "
                                             "(signed out); dropping the account chain"});
  // Waking an ended agent does nothing.
  sync_.Wake();
  // One token from the first round and one from the tick; Wake has added none.
  EXPECT_EQ(service_.RefreshTokensSeen().size(), 2u);
}

TEST_F(AccountSyncTest, SessionsWithoutURLOrTokenStartNothingAndStopTheRunningAgent) {
  service_.SetChain(accountWithHost().Records());
  struct Case {
    std::string name;
    std::optional<AccountSession> next;
  };
  auto noURL = session("");
  auto noToken = session(service_.BaseURL());
  noToken.RefreshToken.clear();
  const Case cases[] = {{"no URL", noURL}, {"no token", noToken}, {"no session", std::nullopt}};
  for (const auto& c : cases) {
    // A new ticker starts its count at zero, so waiting for 1 below refers to this round's agent
    // and not to an earlier one.
    ticker_ = std::make_shared<ManualTicker>();
    sync_.SetAccountSession(session(service_.BaseURL()));
    ASSERT_TRUE(ticker_->AwaitWaits(1)) << c.name;
    ASSERT_TRUE(sync_.LastSuccess()) << c.name;
    // Taken while the agent rests at the ticker, so any later increase would come from the session
    // set next.
    auto requests = service_.Loopback().RequestCount();

    sync_.SetAccountSession(c.next);
    EXPECT_TRUE(awaitAgentEnd(sync_)) << c.name;
    // The outcome belongs to the session and goes away with it, even though no new agent starts.
    EXPECT_FALSE(sync_.LastSuccess()) << c.name;
    EXPECT_EQ(sync_.LastError(), "") << c.name;
    EXPECT_EQ(service_.Loopback().RequestCount(), requests) << c.name;
  }
}

TEST_F(AccountSyncTest, ANewSessionReplacesTheOldAgentAndDropsItsOutcome) {
  FakeAccountService hung;
  hung.SetRefreshReply(Hang());
  sync_.SetAccountSession(session(hung.BaseURL()));
  // Makes sure the first agent is in the middle of its request when it is replaced, which is the
  // hard case.
  ASSERT_TRUE(hung.Loopback().AwaitRequests(1));

  service_.SetChain(accountWithHost("acct-2").Records());
  auto next = session(service_.BaseURL());
  // The session has to name the account that the served chain was built for.
  next.AccountID = "acct-2";
  sync_.SetAccountSession(next);
  ASSERT_TRUE(ticker_->AwaitWaits(1));
  EXPECT_EQ(store_->AccountChainHead().seq, 3u);
  EXPECT_EQ(sync_.LastError(), "");
  sync_.Close();  // the abandoned request does not hold it up
  // Giving up the hanging request is not reported as an error of the current session.
  EXPECT_EQ(sync_.LastError(), "");
  EXPECT_FALSE(sync_.AgentRunning());
  // The replaced agent did not try again after its request was abandoned.
  EXPECT_EQ(hung.Loopback().RequestCount(), 1u);
}

TEST_F(AccountSyncTest, CloseStopsTheAgentAndLaterSessionsStartNone) {
  service_.SetRefreshReply(Hang());
  sync_.SetAccountSession(session(service_.BaseURL()));
  ASSERT_TRUE(service_.Loopback().AwaitRequests(1));
  sync_.Close();
  EXPECT_FALSE(sync_.AgentRunning());
  EXPECT_EQ(sync_.LastError(), "");
  // Closing is final: a complete session set afterwards must not start an agent or send a request.
  // The second Close checks that repeating it does no harm.
  sync_.SetAccountSession(session(service_.BaseURL()));
  EXPECT_FALSE(sync_.AgentRunning());
  sync_.Close();
  EXPECT_EQ(service_.Loopback().RequestCount(), 1u);
}

TEST_F(AccountSyncTest, ServerSetAndClearReachTheStoreAndTellTheServer) {
  auto chain = accountWithHost();
  // A refused chain leaves the store as it was, so the server must not be told of a change.
  auto bad = sync_.SetAccountChain("acct-1", {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "devicechain: empty chain");
  EXPECT_EQ(chainChanges_.load(), 0);

  ASSERT_TRUE(sync_.SetAccountChain("acct-1", chain.Records()));
  EXPECT_TRUE(tabletIsPeer());
  EXPECT_EQ(chainChanges_.load(), 1);

  // Clearing counts as a change like setting does, so the callback runs a second time.
  sync_.ClearAccountChain();
  EXPECT_FALSE(tabletIsPeer());
  EXPECT_EQ(store_->AccountChainHead().seq, 0u);
  EXPECT_EQ(chainChanges_.load(), 2);
}

}  // namespace
}  // namespace corvane::host
