// The connection transport in-process: a ClientConn over a FakeWire on the
// test's own io_context, admitted by a test handshake (no secure channel),
// with the real message families plus a probe family that records its close.
#include "host/client_conn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "conn/services.h"
#include "conn/task_pool.h"
#include "features/all.h"
#include "host/conn_log.h"
#include "host/fake_wire.h"
#include "host/handshake.h"
#include "protocol/envelope.h"

namespace corvane::host {
namespace {

namespace asio = boost::asio;
using corvane::testing::FakeWire;

std::string Env(const std::string& type, const std::string& rid, const std::string& payload) {
  return *protocol::EncodeEnvelope(type, rid, protocol::RawJson{payload});
}

// Host services of the test, and what the probe family saw.
class ProbeHost final : public conn::HostState, public conn::Broadcaster {
 public:
  protocol::HostInfo HostInfo() override { return {}; }
  protocol::StateSnapshot Snapshot() override { return {}; }
  void broadcastEnvelope(std::string_view, const protocol::RawJson&) override {}

  std::atomic<int> featuresMade{0};
  std::atomic<int> featureCloses{0};
  std::atomic<bool> holding{false};
};

// "hold" is a reader handler that waits until the family is closed, so the
// reader cannot come back to read until the connection closes its features.
class ProbeFeature final : public conn::Feature {
 public:
  explicit ProbeFeature(const conn::FeatureContext& ctx)
      : host_(static_cast<ProbeHost&>(*ctx.services.state)), release_(ctx.session.executor()) {
    ++host_.featuresMade;
    ctx.router.on<protocol::RawJson>(
        "hold", conn::RunOn::kReader,
        [this](const conn::Request<protocol::RawJson>&) -> asio::awaitable<void> {
          host_.holding = true;
          release_.expires_at(asio::steady_timer::time_point::max());
          (void)co_await release_.async_wait(asio::as_tuple(asio::use_awaitable));
        });
  }
  void close() override {
    ++host_.featureCloses;
    release_.cancel();
  }

 private:
  ProbeHost& host_;
  asio::steady_timer release_;
};

std::unique_ptr<conn::Feature> MakeProbe(const conn::FeatureContext& ctx) {
  return std::make_unique<ProbeFeature>(ctx);
}

class RecordingRegistry final : public ConnRegistry {
 public:
  void addClient(const std::shared_ptr<ClientConn>& c) override {
    std::lock_guard lock(mu_);
    added_.push_back(c);
  }
  void removeClient(const std::shared_ptr<ClientConn>& c) override {
    std::lock_guard lock(mu_);
    removed_.push_back(c);
  }
  std::vector<std::shared_ptr<ClientConn>> added() const {
    std::lock_guard lock(mu_);
    return added_;
  }
  std::vector<std::shared_ptr<ClientConn>> removed() const {
    std::lock_guard lock(mu_);
    return removed_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    added_.clear();
    removed_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<ClientConn>> added_, removed_;
};

// Reads one message, begins the device's log record as the real handshake
// does, runs `beforeAnswer` and admits the device.
class TestHandshake final : public Handshake {
 public:
  explicit TestHandshake(ConnLog& log) : log_(log) {}
  std::function<void(ClientConn&)> beforeAnswer;

  asio::awaitable<std::optional<Admitted>> perform(HandshakeConn& c) override {
    auto first = co_await c.readMessage();
    if (!first) co_return std::nullopt;
    Admitted a;
    a.peer.deviceID = "dev-1";
    a.peer.deviceName = "Phone";
    a.peer.remoteAddr = c.remoteAddr();
    a.logRec = log_.begin(a.peer.deviceID, a.peer.deviceName, c.remoteAddr());
    if (beforeAnswer) beforeAnswer(dynamic_cast<ClientConn&>(c));
    co_return a;
  }

 private:
  ConnLog& log_;
};

class ClientConnTest : public ::testing::Test {
 protected:
  ClientConnTest() {
    for (auto make : features::All()) makers_.push_back(make);
    makers_.push_back(&MakeProbe);
    services_.pool = &pool_;
    services_.state = &host_;
    services_.broadcast = &host_;
    env_.handshake = &handshake_;
    env_.registry = &registry_;
    env_.services = &services_;
    env_.connLog = log_.get();
    env_.features = makers_;
  }

  ~ClientConnTest() override {
    // Ends the connection and lets its coroutines finish before the loop
    // and the services go.
    if (conn_) {
      conn_->close();
      runUntil([&] { return !registry_.removed().empty(); });
    }
    registry_.clear();
    wire_ = nullptr;
    conn_.reset();
    work_.reset();
    ioc_.restart();
    ioc_.poll();
  }

  // Starts a connection and sends the handshake's first message.
  void Start() {
    auto w = std::make_unique<FakeWire>(ioc_.get_executor());
    wire_ = w.get();
    conn_ = std::make_shared<ClientConn>(env_, std::move(w));
    asio::co_spawn(ioc_, conn_->serve(), asio::detached);
    wire_->pushText(Env("hello", "", "{}"));
  }
  // Starts a connection and runs the loop until it is a broadcast target.
  bool StartAdmitted() {
    Start();
    return runUntil([&] { return conn_->broadcastTarget(); });
  }

  // Runs the loop in short slices until `done` holds; false when it did not
  // within the bound.
  bool runUntil(const std::function<bool()>& done,
                std::chrono::steady_clock::duration bound = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      ioc_.run_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  bool removedOnce() const {
    auto r = registry_.removed();
    return r.size() == 1 && r.front() == conn_;
  }

  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{ioc_.get_executor()};
  conn::TaskPool pool_{2};
  ProbeHost host_;
  std::unique_ptr<ConnLog> log_ = newConnLog("");
  TestHandshake handshake_{*log_};
  RecordingRegistry registry_;
  std::vector<conn::FeatureMaker> makers_;
  conn::Services services_;
  ConnEnv env_;
  FakeWire* wire_ = nullptr;  // owned by conn_
  std::shared_ptr<ClientConn> conn_;
};

TEST_F(ClientConnTest, AnAdmittedConnectionAnswersOverTheWire) {
  ASSERT_TRUE(StartAdmitted());
  EXPECT_EQ(wire_->readLimit(), kAdmittedMessageLimit);
  EXPECT_EQ(conn_->peer().deviceID, "dev-1");
  wire_->pushText(Env("ping", "r1", R"({"t":5})"));
  ASSERT_TRUE(runUntil([&] { return !wire_->written().empty(); }));
  EXPECT_EQ(wire_->written(),
            (std::vector<FakeWire::Written>{
                {.text = true, .data = R"({"type":"pong","request_id":"r1","payload":{"t":5}})"}}));
  EXPECT_EQ(registry_.added(), (std::vector<std::shared_ptr<ClientConn>>{conn_}));
  EXPECT_TRUE(registry_.removed().empty());
}

TEST_F(ClientConnTest, ACloseWhileTheHandshakeFinishesEndsTheLogRecord) {
  // The record is begun, then the connection closes before it takes the
  // admitted device: the connection alone can still end the record.
  handshake_.beforeAnswer = [](ClientConn& c) { c.close(); };
  Start();
  ASSERT_TRUE(runUntil([&] { return removedOnce(); }));
  const auto recs = log_->records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].device_id, "dev-1");
  EXPECT_FALSE(recs[0].end.IsZero()) << "the record was left open";
  EXPECT_EQ(conn_->admitted(), nullptr);
  EXPECT_FALSE(conn_->broadcastTarget());
  EXPECT_EQ(host_.featuresMade.load(), 0);
  EXPECT_TRUE(wire_->isClosed());
}

TEST_F(ClientConnTest, ABroadcastToAStuckWriterClosesTheConnectionWithoutWaiting) {
  ASSERT_TRUE(StartAdmitted());
  wire_->holdWrites(true);
  const std::string env = Env("term_exit", "", R"({"session_id":"s","exit_code":1})");
  conn_->offerEncodedEnvelope(env);
  // The writer took it and now waits on a write that never completes.
  ASSERT_TRUE(runUntil([&] { return wire_->writesWaiting() == 1; }));

  // The loop does not run from here on: nothing makes room in the queue.
  const auto started = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < kControlQueueCapacity; ++i) conn_->offerEncodedEnvelope(env);
  EXPECT_FALSE(conn_->closed()) << "closed before the control queue was full";
  conn_->offerEncodedEnvelope(env);
  // A full queue closes at once rather than sitting out the senders' wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, kControlQueueWait);
  EXPECT_TRUE(conn_->closed());

  ASSERT_TRUE(runUntil([&] { return removedOnce(); }));
  EXPECT_EQ(host_.featureCloses.load(), 1);
  EXPECT_TRUE(wire_->isClosed());
  EXPECT_EQ(wire_->writesWaiting(), 0);  // the close ended the held write
  EXPECT_TRUE(wire_->written().empty());
  const auto recs = log_->records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_FALSE(recs[0].end.IsZero());
}

TEST_F(ClientConnTest, TheReadDeadlineClosesTheConnectionNotOnlyTheWire) {
  env_.readDeadline = std::chrono::milliseconds(50);
  ASSERT_TRUE(StartAdmitted());
  // The reader sits in a handler that ends only when the features close,
  // so closing the wire alone would leave the connection up.
  wire_->pushText(Env("hold", "", "{}"));
  ASSERT_TRUE(runUntil([&] { return host_.holding.load(); }));
  std::atomic<bool> closedFirst{false};
  wire_->setOnClose([&] { closedFirst = conn_->closed(); });

  ASSERT_TRUE(runUntil([&] { return removedOnce(); })) << "the connection stayed up";
  EXPECT_TRUE(closedFirst.load()) << "the wire closed before the connection did";
  EXPECT_EQ(host_.featureCloses.load(), 1);
  const auto recs = log_->records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_FALSE(recs[0].end.IsZero());
}

TEST_F(ClientConnTest, AFailedWriteClosesTheConnection) {
  ASSERT_TRUE(StartAdmitted());
  wire_->failWrites("broken pipe");
  wire_->pushText(Env("ping", "r1", "0"));
  ASSERT_TRUE(runUntil([&] { return removedOnce(); }));
  EXPECT_TRUE(conn_->closed());
  EXPECT_EQ(host_.featureCloses.load(), 1);
  EXPECT_TRUE(wire_->written().empty());
}

// A bulk sender waits while the control queue holds its level and goes on
// once the writer has made room, or once the connection closed.
TEST_F(ClientConnTest, ABulkSenderWaitsForRoomInTheControlQueue) {
  ASSERT_TRUE(StartAdmitted());
  wire_->holdWrites(true);
  const std::string env = Env("term_exit", "", R"({"session_id":"s","exit_code":1})");
  conn_->offerEncodedEnvelope(env);
  ASSERT_TRUE(runUntil([&] { return wire_->writesWaiting() == 1; }));
  for (int i = 0; i < 20; ++i) conn_->offerEncodedEnvelope(env);
  ASSERT_EQ(conn_->controlQueued(), 20u);

  struct Waiter {
    std::size_t below;
    bool done = false;
  };
  std::vector<Waiter> waiters = {{.below = 16}, {.below = 16}, {.below = 64}, {.below = 0}};
  for (auto& w : waiters) {
    asio::co_spawn(
        ioc_,
        [&w, c = conn_]() -> asio::awaitable<void> {
          co_await c->controlRoom(w.below);
          w.done = true;
        },
        asio::detached);
  }
  while (ioc_.poll() > 0) {
  }
  EXPECT_FALSE(waiters[0].done) << "went on with the queue at its level";
  EXPECT_FALSE(waiters[1].done);
  EXPECT_TRUE(waiters[2].done) << "waited below its level";
  EXPECT_TRUE(waiters[3].done);

  wire_->holdWrites(false);
  ASSERT_TRUE(runUntil([&] { return waiters[0].done && waiters[1].done; }));
  EXPECT_LE(conn_->controlQueued(), 8u);

  // A waiter on a connection that closes goes on too.
  wire_->holdWrites(true);
  conn_->offerEncodedEnvelope(env);
  ASSERT_TRUE(runUntil([&] { return wire_->writesWaiting() == 1; }));
  for (int i = 0; i < 4; ++i) conn_->offerEncodedEnvelope(env);
  bool after = false;
  asio::co_spawn(
      ioc_,
      [&after, c = conn_]() -> asio::awaitable<void> {
        co_await c->controlRoom(2);
        after = true;
      },
      asio::detached);
  while (ioc_.poll() > 0) {
  }
  EXPECT_FALSE(after);
  conn_->close();
  ASSERT_TRUE(runUntil([&] { return after; }));
}

}  // namespace
}  // namespace corvane::host
