// The adaptive controller's tiers, driven by scripted acknowledgements.
#include "streams/abr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::streams {
namespace {

constexpr std::int64_t kT0 = 1'700'000'000'000;  // the connection's start, Unix ms

struct Ack {
  std::int64_t atMs;  // after kT0
  double rttMs;
  std::int64_t buffered = 0;
  int tierAfter;
};

struct Script {
  std::string name;
  std::vector<std::int64_t> frameSizes;  // noted before the acks
  std::vector<Ack> acks;
};

// n acknowledgements of `rtt`, `stepMs` apart from `fromMs`, all leaving `tier`.
std::vector<Ack> Repeat(int n, std::int64_t fromMs, std::int64_t stepMs, double rtt, int tier) {
  std::vector<Ack> out;
  for (int i = 0; i < n; ++i) out.push_back({fromMs + i * stepMs, rtt, 0, tier});
  return out;
}

std::vector<Ack> Join(std::initializer_list<std::vector<Ack>> parts) {
  std::vector<Ack> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(AdaptiveControllerTest, TiersFollowScriptedAcknowledgements) {
  const std::vector<Script> scripts = {
      {"a 400 ms round trip drops 3 to 0 once 600 ms have passed",
       {},
       {{100, 400, 0, 3}, {599, 400, 0, 3}, {600, 400, 0, 0}}},
      {"a steady 10 ms climbs 3 to 4 at the fourth ack after 500 ms",
       {},
       Join({Repeat(3, 600, 10, 10, 3), {{630, 10, 0, 4}}})},
      {"four fast acks before 500 ms wait; the next one after it climbs",
       {},
       Join({Repeat(4, 100, 10, 10, 3), {{500, 10, 0, 4}}})},
      {"from tier 1 each step needs 12 good acks and 2.5 s",
       {},
       Join({{{600, 200, 0, 1}},
             // 2.5 s after the drop: the twelfth good ack climbs one tier only.
             Repeat(11, 3100, 1, 10, 1),
             {{3111, 10, 0, 2}},
             // A streak of 12 more is not enough before another 2.5 s.
             Repeat(12, 3112, 1, 10, 2),
             {{5611, 10, 0, 3}}})},
      {"a backlog above 524288 bytes drops to 0 whatever the round trip",
       {},
       {{700, 5, 600000, 0}}},
      {"large frames weigh the backlog down: 600000 bytes of 64 KiB frames count as 300000",
       {65536},
       {{700, 5, 600000, 1}}},
      {"a round trip just above 30 ms keeps tier 3", {}, Repeat(20, 600, 100, 31, 3)},
      {"an ack at the current tier's target breaks the streak",
       {},
       Join({Repeat(3, 600, 10, 10, 3),
             // 10*0.72 + 100*0.28 = 35.2: target 3, the streak starts over.
             {{640, 100, 0, 3}},
             // 25.6 (a slow climb: no), then 18.7, 13.8, 10.2 (fast, the fourth climbs).
             Repeat(3, 650, 10, 1, 3),
             {{680, 1, 0, 4}}})},
  };
  for (const auto& s : scripts) {
    SCOPED_TRACE(s.name);
    AdaptiveController abr(kT0);
    for (auto b : s.frameSizes) abr.NoteFrame(b);
    int step = 0;
    for (const auto& a : s.acks) {
      const int before = abr.tier();
      auto changed = abr.ObserveAck(a.buffered, 7, false, a.rttMs, kT0 + a.atMs);
      ASSERT_EQ(abr.tier(), a.tierAfter) << "ack " << step << " at +" << a.atMs << " ms";
      ASSERT_EQ(changed.has_value(), before != a.tierAfter) << "ack " << step;
      if (changed) {
        EXPECT_EQ(changed->MaxFPS, kTiers[a.tierAfter].fps);
        EXPECT_EQ(changed->Quality, kTiers[a.tierAfter].quality);
        EXPECT_EQ(changed->WindowID, 7u);
      }
      ++step;
    }
  }
}

TEST(AdaptiveControllerTest, TheWidthCapLimitsEveryTierAboveIt) {
  struct Case {
    int cap;
    std::vector<int> widths;  // tiers 0..4
  };
  const std::vector<Case> cases = {
      {1280, {960, 1280, 1280, 1280, 1280}},
      {0, {960, 1440, 2048, 2880, 3840}},
      {-5, {960, 1440, 2048, 2880, 3840}},
      {5000, {960, 1440, 2048, 2880, 3840}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cap);
    AdaptiveController abr(kT0);
    abr.SetMaxWidthCap(c.cap);
    // Down to tier 0, then up one tier at a time (12 good acks, 2.5 s apart).
    std::int64_t t = kT0 + 600;
    ASSERT_TRUE(abr.ObserveAck(0, 1, true, 1000, t));
    ASSERT_EQ(abr.tier(), 0);
    for (int tier = 0; tier < 5; ++tier) {
      const auto o = abr.CurrentOptions(9, true);
      EXPECT_EQ(o.MaxWidth, c.widths[tier]) << "tier " << tier;
      EXPECT_EQ(o.WindowID, 9u);
      EXPECT_TRUE(o.ShowCursor);
      EXPECT_EQ(o.Codec, 0);
      if (tier == 4) break;
      t += 2500;
      while (abr.tier() == tier) {
        abr.ObserveAck(0, 1, true, 0.001, t);
        t += 1;
      }
    }
  }
}

TEST(AdaptiveControllerTest, WhileDisabledAcknowledgementsChangeNothing) {
  AdaptiveController abr(kT0);
  abr.SetEnabled(false);
  for (int i = 0; i < 50; ++i) {
    EXPECT_FALSE(abr.ObserveAck(900000, 1, false, 1000, kT0 + 1000 + i * 100));
  }
  EXPECT_EQ(abr.tier(), kStartTier);
  EXPECT_EQ(abr.smoothedRttMs(), 0);
  abr.SetEnabled(true);
  EXPECT_TRUE(abr.ObserveAck(0, 1, false, 1000, kT0 + 7000));
  EXPECT_EQ(abr.tier(), 0);
}

TEST(AdaptiveControllerTest, FrameSizesAndRoundTripsAreSmoothed) {
  AdaptiveController abr(kT0);
  abr.NoteFrame(1000);
  EXPECT_DOUBLE_EQ(abr.frameBytes(), 1000);
  abr.NoteFrame(2000);
  EXPECT_DOUBLE_EQ(abr.frameBytes(), 1100);
  abr.ObserveAck(0, 1, false, 100, kT0 + 10);
  EXPECT_DOUBLE_EQ(abr.smoothedRttMs(), 100);
  abr.ObserveAck(0, 1, false, 200, kT0 + 20);
  EXPECT_DOUBLE_EQ(abr.smoothedRttMs(), 128);
  // A negative round trip counts as 0.
  abr.ObserveAck(0, 1, false, -50, kT0 + 30);
  EXPECT_DOUBLE_EQ(abr.smoothedRttMs(), 128 * 0.72);
}

}  // namespace
}  // namespace corvane::streams
