// The privacy curtain's rule with a scheduler the test runs by hand: shown
// while anyone wants it, hidden only when the delay passed with nobody
// wanting it.
#include "desktop/privacy.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "desktop_fixture.h"

namespace corvane::desktop::testing {
namespace {

class PrivacyTest : public ::testing::Test {
 protected:
  // Runs every delayed step scheduled so far.
  void Elapse() {
    auto due = std::move(pending_);
    pending_.clear();
    for (auto& f : due) f();
  }
  FakeCurtain curtain_;
  std::vector<std::function<void()>> pending_;
  Privacy p_{&curtain_, [this](std::chrono::milliseconds d, std::function<void()> f) {
               EXPECT_EQ(d, kCurtainOffDelay);
               pending_.push_back(std::move(f));
             }};
};

TEST_F(PrivacyTest, ShownWhileWantedHiddenAfterTheDelay) {
  p_.Set(1, true);
  p_.Set(1, true);
  EXPECT_EQ(curtain_.Calls(), (std::vector<bool>{true}));
  p_.Set(1, false);
  EXPECT_TRUE(p_.Shown());  // not before the delay
  EXPECT_EQ(pending_.size(), 1u);
  Elapse();
  EXPECT_FALSE(p_.Shown());
  EXPECT_EQ(curtain_.Calls(), (std::vector<bool>{true, false}));
}

TEST_F(PrivacyTest, WantedAgainWithinTheDelayNeverHides) {
  p_.Set(1, true);
  p_.Set(1, false);
  p_.Set(1, true);
  p_.Set(1, false);  // a second hide is scheduled; the first one is void
  ASSERT_EQ(pending_.size(), 2u);
  auto first = pending_[0];
  first();
  EXPECT_TRUE(p_.Shown());
  EXPECT_EQ(curtain_.Calls(), (std::vector<bool>{true}));
  pending_[1]();
  EXPECT_FALSE(p_.Shown());
}

TEST_F(PrivacyTest, OneOfTwoLettingGoKeepsItShown) {
  p_.Set(1, true);
  p_.Set(2, true);
  p_.Set(1, false);
  EXPECT_TRUE(pending_.empty());
  p_.Set(2, false);
  Elapse();
  EXPECT_EQ(curtain_.Calls(), (std::vector<bool>{true, false}));
}

TEST(PrivacyWithoutCurtainTest, NothingHappens) {
  int scheduled = 0;
  Privacy p(nullptr, [&](auto, auto) { ++scheduled; });
  p.Set(1, true);
  p.Set(1, false);
  EXPECT_FALSE(p.Shown());
  EXPECT_EQ(scheduled, 0);
}

TEST(PrivacyLifetimeTest, AHideAfterTheObjectIsGoneDoesNothing) {
  FakeCurtain curtain;
  std::function<void()> late;
  {
    Privacy p(&curtain, [&](auto, std::function<void()> f) { late = std::move(f); });
    p.Set(1, true);
    p.Set(1, false);
  }
  ASSERT_TRUE(late);
  late();
  EXPECT_EQ(curtain.Calls(), (std::vector<bool>{true}));
}

}  // namespace
}  // namespace corvane::desktop::testing
