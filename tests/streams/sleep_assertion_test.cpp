// The host's sleep assertion: the power controller hears the transitions
// only, and its last word always matches the holders, whatever the threads.
#include "streams/sleep_assertion.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/fake_power.h"

namespace corvane::streams {
namespace {

using corvane::testing::FakePower;

TEST(SleepAssertionTest, OnlyTransitionsReachThePowerController) {
  struct Step {
    bool hold;
    std::vector<bool> callsAfter;
  };
  const std::vector<Step> steps = {
      {true, {true}},          // the first holder keeps the host awake
      {true, {true}},          // a second one changes nothing
      {false, {true}},         // one of two lets go: still awake
      {false, {true, false}},  // the last one lets go
      {true, {true, false, true}},
  };
  FakePower power;
  SleepAssertion sleep(&power);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    if (steps[i].hold) {
      sleep.Hold();
    } else {
      sleep.Release();
    }
    EXPECT_EQ(power.PreventSleepCalls(), steps[i].callsAfter);
  }
}

TEST(SleepAssertionTest, AFailingOrMissingControllerStillCounts) {
  auto failures = std::make_shared<corvane::testing::FakeFailures>();
  failures->Fail(corvane::testing::FakeOp::kSetPreventSleep, "no logind");
  FakePower power(failures);
  SleepAssertion sleep(&power);
  sleep.Hold();
  sleep.Release();
  sleep.Hold();
  EXPECT_EQ(power.PreventSleepCalls(), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(sleep.holders(), 1);

  SleepAssertion none(nullptr);
  none.Hold();
  EXPECT_EQ(none.holders(), 1);
  none.Release();
  EXPECT_EQ(none.holders(), 0);
}

TEST(SleepAssertionTest, ConcurrentHoldersLeaveTheLastWordMatchingTheCount) {
  for (int round = 0; round < 20; ++round) {
    FakePower power;
    SleepAssertion sleep(&power);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
          sleep.Hold();
          sleep.Release();
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(sleep.holders(), 0);
    const auto calls = power.PreventSleepCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_FALSE(calls.back()) << "round " << round;
    // Never the same word twice in a row.
    for (std::size_t i = 1; i < calls.size(); ++i) ASSERT_NE(calls[i], calls[i - 1]);
  }
}

}  // namespace
}  // namespace corvane::streams
