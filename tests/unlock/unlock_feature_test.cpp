// The "unlock_host" family on a fake session: one request in flight per
// connection, and the snapshot broadcast after an unlock. The platform call
// is held at a gate so that a second request arrives while the first runs.
#include "unlock/unlock_feature.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "auth/auth_fixture.h"
#include "auth/store.h"
#include "auth/unlock_client.h"
#include "conn/fake_session.h"
#include "conn/router.h"
#include "conn/services.h"
#include "conn/task_pool.h"
#include "platform/fake_lock_state.h"
#include "protocol/json.h"
#include "protocol/message_types.h"
#include "unlock/unlocker.h"

namespace corvane::unlock {
namespace {

namespace asio = boost::asio;
using corvane::testing::FakeLockState;
using corvane::testing::FakeSession;
using Sent = FakeSession::Sent;
using Unlock = FakeLockState::Unlock;
using SteadyTime = std::chrono::steady_clock::time_point;

// Holds every UnlockScreen until the gate opens; once open it stays open.
class GatedLockState final : public platform::LockState {
 public:
  explicit GatedLockState(FakeLockState& inner) : inner_(inner) {}

  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  int entered() const {
    std::lock_guard lock(mu_);
    return entered_;
  }
  // When the last UnlockScreen returned.
  std::optional<SteadyTime> lastReturn() const {
    std::lock_guard lock(mu_);
    return lastReturn_;
  }

  platform::ScreenLockStatus LockStatus() override { return inner_.LockStatus(); }
  Result<bool> UnlockScreen(const std::string& password, bool flag) override {
    {
      std::unique_lock lock(mu_);
      ++entered_;
      cv_.wait(lock, [&] { return open_; });
    }
    auto r = inner_.UnlockScreen(password, flag);
    std::lock_guard lock(mu_);
    lastReturn_ = std::chrono::steady_clock::now();
    return r;
  }

 private:
  FakeLockState& inner_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int entered_ = 0;
  std::optional<SteadyTime> lastReturn_;
};

struct Broadcast {
  std::string type;
  std::string payload;
  SteadyTime at;
};

// The host's description and the broadcast, both recorded.
class FakeHost final : public conn::HostState, public conn::Broadcaster {
 public:
  protocol::HostInfo HostInfo() override { return Snapshot().host; }
  protocol::StateSnapshot Snapshot() override {
    protocol::StateSnapshot s;
    s.host.hostname = "test-host";
    s.host.screen_locked = lock_->LockStatus().ScreenLocked;
    return s;
  }
  void broadcastEnvelope(std::string_view type, const protocol::RawJson& payload) override {
    std::lock_guard lock(mu_);
    sent_.push_back({std::string(type), payload.text, std::chrono::steady_clock::now()});
  }
  std::vector<Broadcast> broadcasts() const {
    std::lock_guard lock(mu_);
    return sent_;
  }
  platform::LockState* lock_ = nullptr;

 private:
  mutable std::mutex mu_;
  std::vector<Broadcast> sent_;
};

class UnlockFeatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = auth::LoadOrCreateStore(dir_.path(), "");
    ASSERT_TRUE(s) << s.error().text;
    store_ = std::move(*s);
    fake_.SetLockStatus({.CanUnlock = true, .ScreenLocked = true, .LoginUser = "ann"});
    host_.lock_ = &gated_;
    unlocker_.emplace(*store_, &gated_);
    services_ = {.store = store_.get(),
                 .pool = &pool_,
                 .state = &host_,
                 .broadcast = &host_,
                 .unlocker = &*unlocker_};
    feature_.emplace(conn::FeatureContext{*session_, router_, services_});
  }
  void TearDown() override {
    // Nothing may stay held at the gate, and every task ends on the loop.
    gated_.open();
    work_.reset();
    ioc_.restart();
    ioc_.run();
  }

  // Hands one "unlock_host" to the router, as the reader does.
  void send(const std::string& requestId, const protocol::UnlockHostRequest& req) {
    auto env = std::make_shared<protocol::Envelope>(protocol::Envelope{
        protocol::msg::kUnlockHost, requestId, protocol::RawJson{protocol::ToJson(req)}});
    asio::co_spawn(
        ioc_,
        [this, env]() -> asio::awaitable<void> { co_await router_.dispatch(*session_, *env); },
        asio::detached);
  }
  protocol::UnlockHostRequest sealed(std::string_view password) {
    return auth::testing::SealUnlockPassword(store_->UnlockPublicKeyBase64(),
                                             store_->UnlockPQPublicKeyBase64(), password);
  }
  bool runUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      ioc_.run_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  static std::string unlocked() {
    return protocol::ToJson(protocol::UnlockHostResult{
        .success = true, .verified = true, .message = std::string(kUnlockDoneText)});
  }

  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{ioc_.get_executor()};
  auth::testing::TempDir dir_;
  std::unique_ptr<auth::Store> store_;
  FakeLockState fake_;
  GatedLockState gated_{fake_};
  FakeHost host_;
  std::optional<Unlocker> unlocker_;
  conn::TaskPool pool_{2};
  conn::Services services_;
  std::shared_ptr<FakeSession> session_ =
      std::make_shared<FakeSession>(ioc_, conn::Peer{.deviceID = "phone-a"});
  conn::Router router_{pool_};
  std::optional<UnlockFeature> feature_;
};

TEST_F(UnlockFeatureTest, ASecondRequestWhileOneIsInFlightIsBusyAndLaterOnesAreServed) {
  send("u1", sealed("pw1"));
  ASSERT_TRUE(runUntil([&] { return gated_.entered() == 1; }));

  send("u2", sealed("pw2"));
  ASSERT_TRUE(runUntil([&] { return session_->sent().size() == 1; }));
  const std::string busy =
      protocol::ToJson(protocol::ErrorPayload{kUnlockBusyCode, kUnlockBusyText});
  EXPECT_EQ(session_->sent()[0], (Sent{"error", "u2", busy}));

  gated_.open();
  ASSERT_TRUE(runUntil([&] { return session_->sent().size() == 2; }));
  EXPECT_EQ(session_->sent()[1], (Sent{"unlock_host_result", "u1", unlocked()}));
  // The busy request never reached the platform.
  EXPECT_EQ(fake_.Unlocks(), (std::vector<Unlock>{{"pw1", false}}));

  fake_.SetLockStatus({.CanUnlock = true, .ScreenLocked = true, .LoginUser = "ann"});
  send("u3", sealed("pw3"));
  ASSERT_TRUE(runUntil([&] { return session_->sent().size() == 3; }));
  EXPECT_EQ(session_->sent()[2], (Sent{"unlock_host_result", "u3", unlocked()}));
  EXPECT_EQ(fake_.Unlocks(), (std::vector<Unlock>{{"pw1", false}, {"pw3", false}}));
}

TEST_F(UnlockFeatureTest, AnUnlockBroadcastsOneSnapshotAfterTheDelay) {
  gated_.open();
  send("u1", sealed("pw1"));
  ASSERT_TRUE(runUntil([&] { return !host_.broadcasts().empty(); }));
  // Every task has ended once the loop runs out of work: nothing else comes.
  work_.reset();
  ioc_.restart();
  ioc_.run();

  EXPECT_EQ(session_->sent(), (std::vector<Sent>{{"unlock_host_result", "u1", unlocked()}}));
  const auto b = host_.broadcasts();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].type, "state_snapshot");
  // Taken after the unlock, so it carries the unlocked screen.
  protocol::StateSnapshot want;
  want.host.hostname = "test-host";
  want.host.screen_locked = false;
  EXPECT_EQ(b[0].payload, protocol::ToJson(want));
  ASSERT_TRUE(gated_.lastReturn());
  EXPECT_GE(b[0].at - *gated_.lastReturn(), kUnlockSnapshotDelay);
}

TEST_F(UnlockFeatureTest, AFailedUnlockAnswersWithoutABroadcast) {
  gated_.open();
  auto req = sealed("pw1");
  req.ciphertext = "AAAA";  // does not open
  send("u1", req);
  work_.reset();
  ioc_.restart();
  ioc_.run();
  const auto sent = session_->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, "unlock_host_result");
  EXPECT_EQ(sent[0].requestId, "u1");
  auto r = protocol::FromJson<protocol::UnlockHostResult>(sent[0].payload);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->success);
  EXPECT_TRUE(r->message.starts_with(kUnlockDecryptFailedPrefix)) << r->message;
  EXPECT_TRUE(fake_.Unlocks().empty());
  EXPECT_TRUE(host_.broadcasts().empty());
}

}  // namespace
}  // namespace corvane::unlock
