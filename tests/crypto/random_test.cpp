#include <gtest/gtest.h>

#include <array>
#include <set>

#include "crypto/crypto.h"

namespace corvane::crypto {
namespace {

TEST(Random, FillsAndDiffers) {
  auto a = RandomBytes(32);
  auto b = RandomBytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(RandomBytes(0));
}

TEST(Random, BelowStaysInRangeAndReachesEveryValue) {
  EXPECT_FALSE(RandomBelow(0));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(RandomBelow(1).value(), 0u);

  // 2^31 + 1 rejects almost half of all draws: the loop must still end and
  // stay below the bound.
  for (int i = 0; i < 200; ++i) EXPECT_LT(RandomBelow(0x80000001u).value(), 0x80000001u);

  std::set<std::uint32_t> seen;
  for (int i = 0; i < 2000 && seen.size() < 10; ++i) {
    auto v = RandomBelow(10);
    ASSERT_TRUE(v);
    ASSERT_LT(*v, 10u);
    seen.insert(*v);
  }
  EXPECT_EQ(seen.size(), 10u);
}

// A coarse bias check: with bound 3 * 2^30, modulo reduction without
// rejection would give the lowest third twice the weight of the others.
TEST(Random, BelowHasNoModuloBias) {
  constexpr std::uint32_t kBound = 3u << 30;
  std::array<int, 3> thirds{};
  constexpr int kDraws = 30000;
  for (int i = 0; i < kDraws; ++i) thirds[RandomBelow(kBound).value() / (1u << 30)]++;
  for (int count : thirds) {
    // Expected 10000 each; biased would be 15000/7500/7500. 6 sigma is ~490.
    EXPECT_NEAR(count, kDraws / 3, 800);
  }
}

TEST(SecretBytes, CopiesMovesAndClears) {
  SecretBytes a(AsBytes("secret"));
  SecretBytes b = a;
  EXPECT_EQ(a, b);
  SecretBytes c = std::move(b);
  EXPECT_EQ(c, a);
  c = a;
  EXPECT_EQ(c, a);
  a.clear();
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(c.size(), 6u);
}

}  // namespace
}  // namespace corvane::crypto
