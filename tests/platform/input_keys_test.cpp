// The key code table and the wheel's carry that every injector shares.
#include "platform/input_keys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace corvane::platform {
namespace {

TEST(InputKeys, KeyCodesAreTheClientsTable) {
  std::map<std::uint16_t, std::string> want{
      {0, "a"},    {10, ""},       {12, "q"},  {36, "return"}, {42, "\\"},   {49, "space"},
      {52, ""},    {53, "escape"}, {96, "f5"}, {102, ""},      {111, "f12"}, {117, "delete"},
      {122, "f1"}, {126, "up"},    {127, ""},  {65535, ""},
  };
  for (const auto& [code, name] : want) EXPECT_EQ(KeyNameForCode(code), name) << code;
  int known = 0;
  for (int code = 0; code < 0x10000; ++code) known += !KeyNameForCode(code).empty();
  EXPECT_EQ(known, 73);
}

TEST(InputKeys, TheWheelCarriesWhatMakesNoNotch) {
  struct Step {
    double delta;
    int notches;
    double carry;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"small deltas add up to a notch on the eighth",
       {{5, 0, 5},
        {5, 0, 10},
        {5, 0, 15},
        {5, 0, 20},
        {5, 0, 25},
        {5, 0, 30},
        {5, 0, 35},
        {5, 1, 0}}},
      {"a delta of 10 or more makes a notch at once",
       {{12, 1, 0}, {12, 1, 0}, {-12, -1, 0}, {10, 1, 0}}},
      {"under 10 it waits", {{9, 0, 9}, {-9, 0, 0}}},
      {"large deltas keep the rest", {{100, 2, 20}, {-100, -2, 0}}},
      {"a carry makes the one-notch rule wait", {{5, 0, 5}, {12, 0, 17}, {30, 1, 7}}},
      {"nothing is not a notch", {{0, 0, 0}}},
      {"not a number counts as nothing", {{std::nan(""), 0, 0}, {40, 1, 0}}},
  };
  for (const auto& c : cases) {
    double carry = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(ScrollNotches(c.steps[i].delta, carry), c.steps[i].notches) << c.what << " #" << i;
      EXPECT_DOUBLE_EQ(carry, c.steps[i].carry) << c.what << " #" << i;
    }
  }
  // A huge delta stops where notches times 120 still fits 32 bits.
  double carry = 0;
  EXPECT_EQ(ScrollNotches(1e300, carry), 2147483647 / 120);
  carry = 0;
  EXPECT_EQ(ScrollNotches(-1e300, carry), -(2147483647 / 120));
}

}  // namespace
}  // namespace corvane::platform
