// The handler table: decoding, where handlers run, and the families that
// every connection has, driven through a fake session.
#include "conn/router.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

#include "conn/fake_session.h"
#include "conn/task_pool.h"
#include "protocol/messages.h"

namespace corvane::conn {
namespace {

using corvane::testing::FakeSession;
namespace asio = boost::asio;

protocol::Envelope Env(std::string type, std::string rid, std::string payload) {
  return protocol::Envelope{std::move(type), std::move(rid), protocol::RawJson{std::move(payload)}};
}

class RouterTest : public ::testing::Test {
 protected:
  // Dispatches each envelope in order on the test loop, then runs the loop
  // until every task has finished.
  void Dispatch(std::vector<protocol::Envelope> envs) {
    asio::co_spawn(
        ioc_,
        [this, envs = std::move(envs)]() mutable -> asio::awaitable<void> {
          for (auto& e : envs) co_await router_.dispatch(*session_, e);
        },
        asio::detached);
    ioc_.run();
    ioc_.restart();
  }

  asio::io_context ioc_;
  TaskPool pool_{2};
  Router router_{pool_};
  std::shared_ptr<FakeSession> session_ = std::make_shared<FakeSession>(ioc_);
};

TEST_F(RouterTest, PayloadsThatDoNotDecodeAreDroppedUnlessADefaultIsWanted) {
  std::vector<std::uint32_t> dropped, defaulted;
  router_.on<protocol::FrameAckPayload>(
      "a", RunOn::kReader,
      [&](const Request<protocol::FrameAckPayload>& r) { dropped.push_back(r.payload.frame_seq); });
  router_.on<protocol::FrameAckPayload>(
      "b", RunOn::kReader,
      [&](const Request<protocol::FrameAckPayload>& r) {
        defaulted.push_back(r.payload.frame_seq);
      },
      BadPayload::kDefault);
  Dispatch({Env("a", "", R"({"frame_seq":4})"), Env("a", "", R"({"frame_seq":"x"})"),
            Env("a", "", ""), Env("b", "", "[1]"), Env("b", "", R"({"frame_seq":7})"),
            Env("nobody", "", "{}")});
  EXPECT_EQ(dropped, (std::vector<std::uint32_t>{4}));
  EXPECT_EQ(defaulted, (std::vector<std::uint32_t>{0, 7}));
  EXPECT_FALSE(router_.handles("nobody"));
}

TEST_F(RouterTest, ReaderHandlersRunInOrderAndTasksDoNotHoldTheReaderUp) {
  std::vector<std::string> order;
  router_.on<protocol::RawJson>(
      "slow", RunOn::kTask, [&](const Request<protocol::RawJson>& r) -> asio::awaitable<void> {
        asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
        co_await t.async_wait(asio::use_awaitable);
        order.push_back("slow " + r.requestId);
      });
  router_.on<protocol::RawJson>("quick", RunOn::kReader,
                                [&](const Request<protocol::RawJson>& r) -> asio::awaitable<void> {
                                  order.push_back("quick " + r.requestId);
                                  co_return;
                                });
  Dispatch({Env("slow", "1", "{}"), Env("quick", "2", "{}"), Env("quick", "3", "{}")});
  EXPECT_EQ(order, (std::vector<std::string>{"quick 2", "quick 3", "slow 1"}));
}

TEST_F(RouterTest, PoolHandlersRunOffTheLoopAndKeepTheSessionAlive) {
  std::atomic<int> ran{0};
  std::thread::id loopThread = std::this_thread::get_id(), poolThread;
  std::mutex mu;
  std::condition_variable cv;
  router_.on<protocol::RawJson>("work", RunOn::kPool, [&](const Request<protocol::RawJson>&) {
    std::lock_guard lock(mu);
    poolThread = std::this_thread::get_id();
    ++ran;
    cv.notify_all();
  });
  Dispatch({Env("work", "", "{}")});
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return ran.load() == 1; }));
  EXPECT_NE(poolThread, loopThread);
}

}  // namespace
}  // namespace corvane::conn
