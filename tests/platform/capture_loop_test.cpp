#include "platform/capture_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "util/clock.h"

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// One scripted pass of the fake source: a picture with this hash, or this
// error; the pass takes `takes` of the fake clock.
struct Step {
  std::uint64_t hash = 1;
  std::string error;
  milliseconds takes{0};
  bool requestStop = false;
};

class ScriptedSource final : public ShotSource {
 public:
  ScriptedSource(util::FakeClock& clock, std::stop_source& stop) : clock_(clock), stop_(stop) {}

  // Steps in order; the last one repeats.
  std::deque<Step> steps{Step{}};
  bool changed = true;
  int changes = 0;  // with changed false: this many passes still report a change
  int takes = 0;
  int width = 16;

  bool MaybeChanged(bool) override {
    if (changes > 0) return changes-- > 0;
    return changed;
  }
  Result<Shot> Take(bool) override {
    ++takes;
    Step s = steps.front();
    if (steps.size() > 1) steps.pop_front();
    clock_.Advance(s.takes);
    if (s.requestStop) stop_.request_stop();
    if (!s.error.empty()) return Fail(s.error);
    pixels_.assign(static_cast<std::size_t>(width) * 8 * 4, static_cast<std::uint8_t>(s.hash));
    return Shot{{pixels_.data(), width, 8, width * 4}, s.hash};
  }

 private:
  util::FakeClock& clock_;
  std::stop_source& stop_;
  std::vector<std::uint8_t> pixels_;
};

// Moves the fake clock by each wait instead of waiting, and ends the loop
// after `passes` waits.
class CountingWaiter final : public LoopWaiter {
 public:
  CountingWaiter(util::FakeClock& clock, int passes) : clock_(clock), left_(passes) {}
  std::vector<nanoseconds> waits;

  bool Wait(std::stop_token stop, nanoseconds d) override {
    waits.push_back(d);
    clock_.Advance(d);
    return !stop.stop_requested() && --left_ > 0;
  }

 private:
  util::FakeClock& clock_;
  int left_;
};

struct LoopRun {
  std::vector<CapturedFrame> frames;
  std::vector<CapturePass> passes;
  std::vector<std::string> logs;
  std::vector<nanoseconds> waits;
  int takes = 0;
};

// An encoder whose output tells what it was given: the two bytes that
// start a JPEG, then one byte per output pixel and quality point (so that a
// lower quality or a smaller size makes a shorter picture), each the first
// byte of the source picture. Fails as a real encoder does on an empty
// picture.
class TellingEncoder final : public JpegFrameEncoder {
 public:
  Result<EncodedJpeg> Encode(const PixelView& src, int maxWidth, int quality) override {
    last_.clear();
    const PictureSize size = JpegOutputSize(src.width, src.height, maxWidth);
    if (size.width == 0 || src.data == nullptr) return Fail("窗口没有大小");
    EncodedJpeg out{{0xff, 0xd8}, size.width, size.height};
    out.data.resize(2 + static_cast<std::size_t>(size.width) * size.height * ClampQuality(quality),
                    src.data[0]);
    last_ = out.data;
    return out;
  }
  std::span<const std::uint8_t> Last() const override { return last_; }

 private:
  std::vector<std::uint8_t> last_;
};

struct Harness {
  util::FakeClock clock;
  std::stop_source stop;
  ScriptedSource source{clock, stop};
  StreamOptions opts{.WindowID = 77, .MaxFPS = 30};
  std::function<void(StreamCtrl&, const CapturedFrame&)> onFrame;

  LoopRun Go(int passes) {
    LoopRun run;
    StreamCtrl ctrl(opts);
    CountingWaiter waiter(clock, passes);
    TellingEncoder encoder;
    CaptureLoopConfig config;
    config.system = "X11";
    config.clock = &clock;
    config.waiter = &waiter;
    config.log = [&](std::string_view line) { run.logs.emplace_back(line); };
    config.onPass = [&](const CapturePass& p) { run.passes.push_back(p); };
    RunCaptureLoop(
        stop.get_token(), opts.WindowID, source, ctrl, encoder,
        [&](CapturedFrame f) {
          if (onFrame) onFrame(ctrl, f);
          run.frames.push_back(std::move(f));
        },
        config);
    run.waits = waiter.waits;
    run.takes = source.takes;
    return run;
  }
};

TEST(NormaliseStreamOptions, Table) {
  struct Case {
    int fps, width, quality;
    int wantFps, wantWidth, wantQuality;
  } cases[] = {
      {0, 0, 0, 30, 1920, 75},        {-4, -1, -9, 30, 1920, 75}, {120, 800, 101, 60, 800, 100},
      {60, 3840, 100, 60, 3840, 100}, {1, 1, 1, 1, 1, 1},         {24, 1280, 40, 24, 1280, 40},
  };
  for (const Case& c : cases) {
    StreamOptions in{.WindowID = 9,
                     .MaxFPS = c.fps,
                     .MaxWidth = c.width,
                     .Quality = c.quality,
                     .ShowCursor = true,
                     .Codec = 2,
                     .FitWidth = 390,
                     .FitHeight = 844};
    StreamOptions out = NormaliseStreamOptions(in);
    EXPECT_EQ(out.MaxFPS, c.wantFps) << c.fps;
    EXPECT_EQ(out.MaxWidth, c.wantWidth) << c.width;
    EXPECT_EQ(out.Quality, c.wantQuality) << c.quality;
    EXPECT_EQ(out.WindowID, 9u);
    EXPECT_TRUE(out.ShowCursor);
    EXPECT_EQ(out.Codec, 2);
    EXPECT_EQ(out.FitWidth, 390);
    EXPECT_EQ(out.FitHeight, 844);
  }
}

TEST(StreamCtrl, UpdateNormalisesAndKeepsTheWindow) {
  StreamCtrl ctrl({.WindowID = 5, .MaxFPS = 500});
  EXPECT_EQ(ctrl.Options().MaxFPS, 60);
  ctrl.Update({.WindowID = 6, .MaxFPS = 0, .MaxWidth = 640, .Quality = 300, .ShowCursor = true});
  StreamOptions o = ctrl.Options();
  EXPECT_EQ(o.WindowID, 5u);
  EXPECT_EQ(o.MaxFPS, 30);
  EXPECT_EQ(o.MaxWidth, 640);
  EXPECT_EQ(o.Quality, 100);
  EXPECT_TRUE(o.ShowCursor);
}

TEST(CaptureLoop, AnUnchangedPictureIsSentAgainOnlyEveryTwoSeconds) {
  Harness h;
  h.source.steps = {{.hash = 4}};
  // 30 fps for a little over 4 s of the fake clock.
  LoopRun run = h.Go(130);
  ASSERT_EQ(run.frames.size(), 3u);
  for (std::size_t i = 0; i < run.frames.size(); ++i) {
    EXPECT_EQ(run.frames[i].Seq, i + 1);
    EXPECT_EQ(run.frames[i].WindowID, 77u);
    EXPECT_EQ(run.frames[i].Codec, 1);
    EXPECT_FALSE(run.frames[i].Keyframe);
    EXPECT_EQ(run.frames[i].Width, 16u);
    EXPECT_EQ(run.frames[i].Height, 8u);
    ASSERT_GE(run.frames[i].Data.size(), 2u);
    EXPECT_EQ(run.frames[i].Data[0], 0xff);  // a JPEG's start of image
    EXPECT_EQ(run.frames[i].Data[1], 0xd8);
  }
  const auto gap = run.frames[1].TimestampUs - run.frames[0].TimestampUs;
  EXPECT_GE(gap, 2'000'000u);
  EXPECT_LT(gap, 2'040'000u);  // the first pass after the two seconds
  EXPECT_EQ(run.frames[0].TimestampUs,
            static_cast<std::uint64_t>(util::UnixMicros(util::FakeClock().Now())));
  EXPECT_TRUE(run.logs.empty());
}

TEST(CaptureLoop, TheRefreshFrameIsEncodedAgainOnlyForNewSettings) {
  Harness h;
  h.source.steps = {{.hash = 4}};
  h.opts.MaxFPS = 10;
  h.opts.Quality = 90;
  h.onFrame = [](StreamCtrl& ctrl, const CapturedFrame& f) {
    if (f.Seq == 2) ctrl.Update({.MaxFPS = 10, .Quality = 20});
  };
  LoopRun run = h.Go(61);  // 6 s at 10 fps: frames at 0, 2, 4 and 6 s
  ASSERT_EQ(run.frames.size(), 4u);
  std::vector<bool> encoded;
  for (const CapturePass& p : run.passes) {
    if (p.delivered) encoded.push_back(p.encoded);
  }
  // The first; the refresh at the same settings; the refresh after the new
  // quality; the refresh at that quality.
  EXPECT_EQ(encoded, (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(run.frames[1].Data, run.frames[0].Data);
  EXPECT_LT(run.frames[2].Data.size(), run.frames[1].Data.size());
  EXPECT_EQ(run.frames[3].Data, run.frames[2].Data);
}

TEST(CaptureLoop, EveryChangedPictureIsSent) {
  Harness h;
  h.source.steps.clear();
  for (std::uint64_t i = 1; i <= 10; ++i) h.source.steps.push_back({.hash = i});
  LoopRun run = h.Go(10);
  ASSERT_EQ(run.frames.size(), 10u);
  EXPECT_EQ(run.frames.back().Seq, 10u);
}

TEST(CaptureLoop, ASourceThatSawNoChangeIsNotGrabbedUntilTheRefresh) {
  Harness h;
  h.source.steps = {{.hash = 4}};
  h.source.changed = false;
  LoopRun run = h.Go(70);  // 30 fps, about 2.3 s
  EXPECT_EQ(run.frames.size(), 2u);
  // The first pass and the refresh pass only.
  EXPECT_EQ(run.takes, 2);
}

TEST(CaptureLoop, APassAfterAFailureGrabsEvenWithoutAChange) {
  Harness h;
  h.source.steps = {{.hash = 4}, {.error = "截图失败"}, {.hash = 4}};
  h.source.changed = false;
  h.source.changes = 1;
  LoopRun run = h.Go(30);   // 30 fps, 1 s: no refresh due
  EXPECT_EQ(run.takes, 3);  // the first, the one with a change, the retry
  EXPECT_EQ(run.frames.size(), 1u);
  EXPECT_EQ(run.logs.size(), 1u);
}

TEST(CaptureLoop, FailuresAreLoggedOncePerTextAndRetriedAfterHalfASecond) {
  Harness h;
  h.source.steps = {{.hash = 1},
                    {.error = "窗口 77 不在了：BadWindow"},
                    {.error = "窗口 77 不在了：BadWindow"},
                    {.error = "截图失败"},
                    {.error = "截图失败"},
                    {.hash = 2},
                    {.error = "截图失败"},
                    {.hash = 2}};
  LoopRun run = h.Go(8);
  EXPECT_EQ(run.logs,
            (std::vector<std::string>{"X11 图形: 窗口 77 截图失败：窗口 77 不在了：BadWindow",
                                      "X11 图形: 窗口 77 截图失败：截图失败",
                                      "X11 图形: 窗口 77 截图失败：截图失败"}));
  EXPECT_EQ(run.frames.size(), 2u);
  EXPECT_EQ(run.takes, 8);
  ASSERT_EQ(run.waits.size(), 8u);
  for (int i : {1, 2, 3, 4, 6}) EXPECT_EQ(run.waits[i], 500ms) << i;
  for (int i : {0, 5, 7}) EXPECT_LT(run.waits[i], 500ms) << i;
}

TEST(CaptureLoop, AnEncodingFailureIsLoggedLikeAGrabFailure) {
  Harness h;
  h.source.width = 0;  // an empty picture cannot be encoded
  LoopRun run = h.Go(3);
  EXPECT_TRUE(run.frames.empty());
  EXPECT_EQ(run.logs, (std::vector<std::string>{"X11 图形: 窗口 77 截图失败：窗口没有大小"}));
}

TEST(CaptureLoop, PacesByTheFrameRateLessTheTimeOfThePass) {
  struct Case {
    int fps;
    milliseconds takes;
    nanoseconds want;
  } cases[] = {
      {.fps = 10, .takes = 30ms, .want = 70ms},
      {.fps = 10, .takes = 0ms, .want = 100ms},
      {.fps = 10, .takes = 150ms, .want = 1ms},  // never less than 1 ms
      {.fps = 0, .takes = 0ms, .want = nanoseconds(33'333'333)},
      {.fps = 120, .takes = 0ms, .want = nanoseconds(16'666'666)},
      {.fps = 60, .takes = 16ms, .want = 1ms},
  };
  for (const Case& c : cases) {
    Harness h;
    h.opts.MaxFPS = c.fps;
    std::uint64_t n = 0;
    h.source.steps = {{.hash = ++n, .takes = c.takes}};
    LoopRun run = h.Go(3);
    ASSERT_EQ(run.waits.size(), 3u);
    for (nanoseconds w : run.waits) EXPECT_EQ(w, c.want) << c.fps << " fps";
  }
}

TEST(CaptureLoop, UpdatesApplyFromTheNextPass) {
  Harness h;
  h.source.steps.clear();
  for (std::uint64_t i = 1; i <= 4; ++i) h.source.steps.push_back({.hash = i});
  h.source.width = 64;
  h.onFrame = [](StreamCtrl& ctrl, const CapturedFrame& f) {
    if (f.Seq == 2) ctrl.Update({.WindowID = 1, .MaxFPS = 10, .MaxWidth = 16});
  };
  LoopRun run = h.Go(4);
  ASSERT_EQ(run.frames.size(), 4u);
  EXPECT_EQ(run.frames[1].Width, 64u);
  EXPECT_EQ(run.frames[2].Width, 16u);
  EXPECT_EQ(run.frames[2].Height, 2u);
  EXPECT_EQ(run.frames[2].WindowID, 77u);
  EXPECT_EQ(run.waits[1], nanoseconds(33'333'333));
  EXPECT_EQ(run.waits[2], 100ms);
}

TEST(CaptureLoop, NoFrameOnceTheStopIsSeen) {
  Harness h;
  h.source.steps = {{.hash = 1}, {.hash = 2, .requestStop = true}, {.hash = 3}};
  LoopRun run = h.Go(10);
  ASSERT_EQ(run.frames.size(), 1u);
  EXPECT_EQ(run.takes, 2);
}

TEST(StopWaiter, ReturnsAtTheStopAndAfterTheTime) {
  StopWaiter waiter;
  std::stop_source stop;
  EXPECT_TRUE(waiter.Wait(stop.get_token(), 1ms));
  bool result = true;
  std::thread t([&] { result = waiter.Wait(stop.get_token(), std::chrono::hours(1)); });
  stop.request_stop();
  t.join();  // hangs the test, never passes, if the stop did not wake it
  EXPECT_FALSE(result);
  EXPECT_FALSE(waiter.Wait(stop.get_token(), std::chrono::hours(1)));
}

}  // namespace
}  // namespace corvane::platform
