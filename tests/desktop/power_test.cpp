// The "power" family against the fake power part: only an action the host
// lists, spelled exactly so, ever reaches the platform; every request is
// answered with its request_id. No test here runs a real power action.
#include "desktop/power.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop_fixture.h"
#include "protocol/message_types.h"

namespace corvane::desktop::testing {
namespace {

struct PowerCase {
  std::string name;
  std::string action;
  std::string failWith;       // the platform's failure, empty for success
  bool withPowerPart = true;  // false: a host without power actions
  std::vector<std::string> wantCalls;
  protocol::PowerResult want;
};

class PowerTest : public DesktopTest, public ::testing::WithParamInterface<PowerCase> {};

TEST_P(PowerTest, AnswersPowerResult) {
  const PowerCase& c = GetParam();
  if (!c.withPowerPart) fake_.Drop(FakeProvider::Part::kPower);
  if (!c.failWith.empty()) fake_.Fail(FakeOp::kPower, c.failWith);
  auto& conn = Connect<PowerFeature>();
  Send(conn, protocol::msg::kPower, "p7", protocol::PowerRequest{c.action});
  EXPECT_EQ(fake_.PowerCalls(), c.wantCalls);
  ASSERT_EQ(conn.session->sent().size(), 1u);
  EXPECT_EQ(conn.session->sent()[0], (Sent{"power_result", "p7", protocol::ToJson(c.want)}));
}

const std::string kNo = kPowerUnsupported;

INSTANTIATE_TEST_SUITE_P(
    Actions, PowerTest,
    ::testing::Values(
        PowerCase{"listed_action_runs", "lock", "", true, {"lock"}, {"lock", true, ""}},
        PowerCase{
            "another_listed_action", "shutdown", "", true, {"shutdown"}, {"shutdown", true, ""}},
        PowerCase{
            "unlisted_hibernate_refused", "hibernate", "", true, {}, {"hibernate", false, kNo}},
        PowerCase{"other_case_refused", "Lock", "", true, {}, {"Lock", false, kNo}},
        PowerCase{"padded_refused", " lock", "", true, {}, {" lock", false, kNo}},
        PowerCase{"empty_refused", "", "", true, {}, {"", false, kNo}},
        PowerCase{"no_power_part_refused", "lock", "", false, {}, {"lock", false, kNo}},
        PowerCase{"platform_failure_text",
                  "sleep",
                  "logind: access denied",
                  true,
                  {"sleep"},
                  {"sleep", false, "logind: access denied"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(DesktopTest, PowerLogsTheActionAndTheQuotedDeviceName) {
  auto& conn = Connect<PowerFeature>("evil\n2020/01/01 00:00:00 forged");
  ::testing::internal::CaptureStderr();
  Send(conn, protocol::msg::kPower, "p1", protocol::PowerRequest{"sleep"});
  Send(conn, protocol::msg::kPower, "p2", protocol::PowerRequest{"hibernate"});
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log,
              ::testing::HasSubstr(R"(power: sleep asked by "evil\n2020/01/01 00:00:00 forged")"));
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("hibernate")));  // refused: no log
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST_F(DesktopTest, PowerWithoutAPayloadRecordIsIgnored) {
  auto& conn = Connect<PowerFeature>();
  Dispatch(conn, protocol::msg::kPower, "p1", "[1,2]");
  EXPECT_TRUE(conn.session->sent().empty());
  EXPECT_TRUE(fake_.PowerCalls().empty());
}

}  // namespace
}  // namespace corvane::desktop::testing
