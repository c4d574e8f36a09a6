// The message families every connection has, through a fake session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "conn/dispatch.h"
#include "conn/fake_session.h"
#include "conn/feature.h"
#include "conn/task_pool.h"
#include "features/all.h"
#include "protocol/json.h"

namespace corvane::features {
namespace {

using corvane::testing::FakeSession;
using Sent = FakeSession::Sent;
namespace asio = boost::asio;

class FixedState final : public conn::HostState {
 public:
  protocol::HostInfo HostInfo() override {
    protocol::HostInfo h;
    h.host_id = "H";
    return h;
  }
  protocol::StateSnapshot Snapshot() override {
    protocol::StateSnapshot s;
    s.host = HostInfo();
    return s;
  }
};

class FeaturesTest : public ::testing::Test {
 protected:
  FeaturesTest() {
    services_.pool = &pool_;
    services_.state = &state_;
    conn::FeatureContext ctx{*session_, router_, services_};
    for (auto make : All()) features_.push_back(make(ctx));
  }
  ~FeaturesTest() override {
    for (auto& f : features_) f->close();
  }

  void Dispatch(const std::string& type, const std::string& rid, const std::string& payload) {
    protocol::Envelope env{type, rid, protocol::RawJson{payload}};
    corvane::testing::DispatchAndRun(ioc_, router_, *session_, env);
  }

  asio::io_context ioc_;
  conn::TaskPool pool_{1};
  conn::Router router_{pool_};
  FixedState state_;
  conn::Services services_;
  std::shared_ptr<FakeSession> session_ = std::make_shared<FakeSession>(ioc_);
  std::vector<std::unique_ptr<conn::Feature>> features_;
};

TEST_F(FeaturesTest, PingEchoesThePayloadAsItsText) {
  // Integers beyond 64 bits and numbers beyond the double range travel back as they came.
  for (std::string payload : {"123456789012345678901234567890", "1e400", R"({"t":5})", ""}) {
    Dispatch("ping", "r1", payload);
    ASSERT_FALSE(session_->sent().empty());
    EXPECT_EQ(session_->sent().back(), (Sent{"pong", "r1", payload}));
  }
}

TEST_F(FeaturesTest, ListStateAnswersWithTheSnapshotInOrder) {
  Dispatch("list_state", "s1", "");
  ASSERT_EQ(session_->sent().size(), 1u);
  EXPECT_EQ(session_->sent()[0],
            (Sent{"state_snapshot", "s1", protocol::ToJson(state_.Snapshot())}));
}

TEST_F(FeaturesTest, FrameAcksReachTheWindowAndUndecodableOnesAreDropped) {
  Dispatch("frame_ack", "", R"({"window_id":3,"frame_seq":9,"sent_ts_us":77})");
  Dispatch("frame_ack", "", R"({"frame_seq":"nine"})");
  EXPECT_EQ(session_->acks, (std::vector<std::pair<std::uint32_t, std::uint64_t>>{{9, 77}}));
  EXPECT_TRUE(session_->sent().empty());
}

}  // namespace
}  // namespace corvane::features
