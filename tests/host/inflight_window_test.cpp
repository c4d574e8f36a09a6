// The writer's in-flight window as a table of steps at explicit times.
#include "host/inflight_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::host {
namespace {

using Verdict = InFlightWindow::Verdict;

enum class Op { kSent, kAck, kExpire, kCanSendJpeg, kVideo };

struct Step {
  Op op;
  std::int64_t atMs = 0;
  std::uint32_t seq = 0;                 // kAck
  bool keyframe = false;                 // kVideo
  bool hasStream = true;                 // kVideo
  bool wantCanSend = false;              // kCanSendJpeg
  Verdict wantVerdict = Verdict::kSend;  // kVideo
  std::int32_t wantInFlight = -1;        // checked when >= 0 after the step
};

struct Case {
  std::string name;
  std::vector<Step> steps;
};

Step sent(std::int64_t at, std::int32_t inFlight) {
  return {.op = Op::kSent, .atMs = at, .wantInFlight = inFlight};
}
Step ack(std::uint32_t seq, std::int32_t inFlight) {
  return {.op = Op::kAck, .seq = seq, .wantInFlight = inFlight};
}
Step canSend(std::int64_t at, bool want, std::int32_t inFlight = -1) {
  return {.op = Op::kCanSendJpeg, .atMs = at, .wantCanSend = want, .wantInFlight = inFlight};
}
Step video(std::int64_t at, bool keyframe, Verdict want, bool hasStream = true) {
  return {.op = Op::kVideo,
          .atMs = at,
          .keyframe = keyframe,
          .hasStream = hasStream,
          .wantVerdict = want};
}

class InFlightWindowTable : public ::testing::TestWithParam<Case> {};

TEST_P(InFlightWindowTable, Steps) {
  InFlightWindow w;
  bool waits = false;
  int i = 0;
  for (const auto& s : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(i++));
    switch (s.op) {
      case Op::kSent:
        w.sent(s.atMs);
        break;
      case Op::kAck:
        w.acked(s.seq);
        break;
      case Op::kExpire:
        w.expire(s.atMs);
        break;
      case Op::kCanSendJpeg:
        EXPECT_EQ(w.canSendJpeg(s.atMs), s.wantCanSend);
        break;
      case Op::kVideo: {
        auto v = w.video(s.hasStream, s.keyframe, waits, s.atMs);
        EXPECT_EQ(v, s.wantVerdict);
        if (v == Verdict::kSend) w.sent(s.atMs);
        break;
      }
    }
    if (s.wantInFlight >= 0) {
      EXPECT_EQ(w.inFlight(), s.wantInFlight);
    }
  }
}

std::vector<Step> videoUpToLimit() {
  std::vector<Step> v;
  for (int i = 0; i < InFlightWindow::kVideoLimit; ++i) {
    v.push_back(video(1000, i == 0, Verdict::kSend));
  }
  return v;
}

std::vector<Case> cases() {
  std::vector<Case> c;
  c.push_back({"TwoJpegFramesFillTheWindow",
               {canSend(1000, true), sent(1000, 1), canSend(1010, true), sent(1010, 2),
                canSend(1020, false), canSend(2210, false, 2)}});
  c.push_back(
      {"AnAckReopensTheWindow",
       {sent(1000, 1), sent(1000, 2), canSend(1100, false), ack(1, 1), canSend(1100, true)}});
  c.push_back({"AFullWindowExpiresAfter1200ms",
               {sent(1000, 1), sent(1000, 2), canSend(2200, false, 2), canSend(2201, true, 0)}});
  c.push_back({"MoreAcksThanFramesNeverGoNegative",
               {sent(1000, 1), ack(5, 0), ack(9, 0), ack(3, 0), sent(1001, 1)}});
  c.push_back({"ThePeriodicCheckExpiresLostAcks",
               {sent(1000, 1),
                {.op = Op::kExpire, .atMs = 2200, .wantInFlight = 1},
                {.op = Op::kExpire, .atMs = 2201, .wantInFlight = 0}}});
  c.push_back(
      {"VideoWithoutAStreamIsDropped", {video(1000, true, Verdict::kDrop, /*hasStream=*/false)}});
  {
    auto steps = videoUpToLimit();
    // The limit is reached: the next frame is dropped and a keyframe asked for;
    // frames that are no keyframe stay dropped even after the window opens.
    steps.push_back(video(1010, false, Verdict::kDropAndRequestKeyframe));
    steps.push_back(ack(1, InFlightWindow::kVideoLimit - 1));
    steps.push_back(video(1020, false, Verdict::kDrop));
    steps.push_back(video(1030, true, Verdict::kSend));
    steps.push_back(ack(2, InFlightWindow::kVideoLimit - 1));
    steps.push_back(video(1040, false, Verdict::kSend));
    c.push_back({"TheVideoLimitWaitsForAKeyframe", steps});
  }
  {
    auto steps = videoUpToLimit();
    // A full video window that has expired lets the next frame through.
    steps.push_back(video(2201, false, Verdict::kSend));
    steps.back().wantInFlight = 1;
    c.push_back({"AnExpiredVideoWindowReopens", steps});
  }
  return c;
}

INSTANTIATE_TEST_SUITE_P(Cases, InFlightWindowTable, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

TEST(InFlightWindow, NextExpiryOnlyWhileFramesAreInFlight) {
  InFlightWindow w;
  EXPECT_EQ(w.nextExpiryMs(), std::nullopt);
  w.sent(5000);
  EXPECT_EQ(w.nextExpiryMs(), 6201);
  w.acked(1);
  EXPECT_EQ(w.nextExpiryMs(), std::nullopt);
  EXPECT_EQ(w.lastAckedSeq(), 1u);
}

}  // namespace
}  // namespace corvane::host
