// The "wake" family: what it answers for good and bad requests, with the
// sender's parts replaced so that nothing is sent.
#include "net/wake_feature.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <mutex>

#include "conn/dispatch.h"
#include "conn/fake_session.h"
#include "conn/router.h"
#include "conn/services.h"
#include "conn/task_pool.h"
#include "protocol/json.h"
#include "protocol/message_types.h"

namespace corvane::net {
namespace {

using corvane::testing::FakeSession;
using Sent = FakeSession::Sent;

// Dispatch hands a request to the router, the feature answers through the fake session, and the
// sender records each destination in sentTo instead of using the network. Members are destroyed in
// reverse order, so the feature, declared last, goes first, while the session, router and sender
// it was built from still exist.
struct WakeFeatureTest : ::testing::Test {
  boost::asio::io_context ioc;
  conn::TaskPool pool{2};
  conn::Services svc{.pool = &pool};
  conn::Router router{pool};
  std::shared_ptr<FakeSession> session =
      std::make_shared<FakeSession>(ioc, conn::Peer{.deviceName = "Phone"});
  // The send part holds this while it appends to sentTo; the tests read sentTo without it, once
  // Dispatch has returned.
  std::mutex mu;
  std::vector<std::string> sentTo;
  // Only sending and pausing are faked. The real WakeDestinations stays in, so the datagram counts
  // below follow from the real choice of destinations, and the empty pause lets the passes follow
  // each other without a wait.
  WakeSender sender{WakeSender::Parts{
      .send = [this](const std::string& d, std::span<const std::uint8_t>) -> Result<> {
        std::lock_guard lock(mu);
        sentTo.push_back(d);
        return {};
      },
      .destinations = WakeDestinations,
      .pause = [](std::chrono::milliseconds) {}}};
  std::unique_ptr<WakeFeature> feature;

  void SetUp() override {
    feature = std::make_unique<WakeFeature>(conn::FeatureContext{*session, router, svc}, sender);
  }
  // The pool is declared before mu, sentTo and sender, so it would outlive them during
  // destruction. Stopping and joining it here ends its threads while everything a task may touch
  // is still alive.
  void TearDown() override {
    pool.stop();
    pool.join();
  }
  // The payload goes in as raw JSON text, so a test can also send shapes that ToJson would not
  // produce, such as a null list or a number as the address.
  void Dispatch(const std::string& requestId, const std::string& payload) {
    protocol::Envelope env;
    env.type = protocol::msg::kWake;
    env.request_id = requestId;
    env.payload = protocol::RawJson{payload};
    corvane::testing::DispatchAndRun(ioc, router, *session, std::move(env));
  }
  // All n targets share one address and name no broadcast, so each has a single destination.
  // Static, because the parameter list below calls it without a fixture object.
  static std::string Targets(int n, const std::string& mac = "00:1a:2b:3c:4d:5e") {
    protocol::WakeRequest r;
    for (int i = 0; i < n; ++i) r.targets.push_back({.mac = mac});
    return protocol::ToJson(r);
  }
};

struct AnswerCase {
  std::string name;
  std::string payload;
  protocol::WakeResult want;
  std::size_t wantSent;  // datagrams handed to the sender
};

class WakeAnswerTest : public WakeFeatureTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(WakeAnswerTest, AnswersWakeResultWithTheRequestId) {
  const AnswerCase& c = GetParam();
  Dispatch("w9", c.payload);
  ASSERT_EQ(session->sent().size(), 1u);
  // Comparing the whole message as JSON text checks the type, the echoed id, the count and the
  // error together.
  EXPECT_EQ(session->sent()[0], (Sent{"wake_result", "w9", protocol::ToJson(c.want)}));
  EXPECT_EQ(sentTo.size(), c.wantSent);
}

// Each destination is sent to in three passes: one target without a broadcast gives 1 x 3 = 3
// datagrams, eight give 24. Nine targets are refused as a whole, with nothing sent. In the last
// case the junk address adds nothing, the good one has three destinations, 3 x 3 = 9, and the
// error stays empty because something was sent.
INSTANTIATE_TEST_SUITE_P(
    Requests, WakeAnswerTest,
    ::testing::Values(
        AnswerCase{"one_target", WakeFeatureTest::Targets(1), {3, ""}, 3},
        AnswerCase{"eight_targets", WakeFeatureTest::Targets(8), {24, ""}, 24},
        AnswerCase{"nine_targets_refused", WakeFeatureTest::Targets(9), {0, kNoComputersToWake}, 0},
        AnswerCase{"no_targets_refused", WakeFeatureTest::Targets(0), {0, kNoComputersToWake}, 0},
        AnswerCase{"null_targets_refused", R"({"targets":null})", {0, kNoComputersToWake}, 0},
        AnswerCase{"empty_object_refused", "{}", {0, kNoComputersToWake}, 0},
        AnswerCase{"malformed_address",
                   WakeFeatureTest::Targets(1, "00:1a:2b"),
                   {0, "不是网卡地址: \"00:1a:2b\""},
                   0},
        AnswerCase{
            "bad_and_good_address",
            R"({"targets":[{"mac":"junk"},{"mac":"00:1a:2b:3c:4d:5e","broadcast":"10.0.0.255"}]})",
            {9, ""},
            9}),
    [](const auto& info) { return info.param.name; });

// A payload of the wrong JSON type is dropped in silence, unlike a null or absent list, which
// reads as no targets and is answered with a refusal.
TEST_F(WakeFeatureTest, APayloadThatIsNotAWakeRequestGetsNoAnswer) {
  for (std::string p :
       {"[1,2]", R"({"targets":"00:1a:2b:3c:4d:5e"})", R"({"targets":[{"mac":5}]})"}) {
    Dispatch("w1", p);
    EXPECT_TRUE(session->sent().empty()) << p;
  }
  EXPECT_TRUE(sentTo.empty());
}

TEST_F(WakeFeatureTest, LogsTheCountAndTheQuotedDeviceName) {
  session = std::make_shared<FakeSession>(ioc, conn::Peer{.deviceName = "evil\n2020/01/01 forged"});
  // The feature holds on to the session it was built with, so the new session needs a new feature
  // before the first Dispatch.
  feature = std::make_unique<WakeFeature>(conn::FeatureContext{*session, router, svc}, sender);
  ::testing::internal::CaptureStderr();
  Dispatch("w1", Targets(2));
  Dispatch("w2", Targets(9));  // refused before anything is logged
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log,
              ::testing::HasSubstr(R"(wake: 2 interface(s), asked by "evil\n2020/01/01 forged")"));
  // One newline in all proves two things: the one inside the device name was escaped and could not
  // start a forged line, and the refused request logged nothing.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

}  // namespace
}  // namespace corvane::net
