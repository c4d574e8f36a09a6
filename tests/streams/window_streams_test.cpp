// The stream family of one connection through a fake session and a fake
// provider: the operation queue, primary stream, numbering, dedupe, keyframe
// throttle, statistics, clamps, bursts and close.
#include "streams/window_streams.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "conn/dispatch.h"
#include "conn/fake_session.h"
#include "conn/services.h"
#include "conn/task_pool.h"
#include "desktop/desktop.h"
#include "platform/fake_provider.h"
#include "protocol/json.h"
#include "streams/sleep_assertion.h"
#include "streams/stream_options.h"
#include "util/clock.h"

namespace corvane::streams {
namespace {

namespace asio = boost::asio;
using corvane::testing::FakeProvider;
using corvane::testing::FakeSession;
using corvane::testing::FakeStream;
using platform::CapturedFrame;

std::string StartJson(std::uint32_t win, const std::string& extra = "") {
  return R"({"window_id":)" + std::to_string(win) + (extra.empty() ? "" : "," + extra) + "}";
}

// Runs posted operations when the test says so (Run) or at once (Inline).
class ManualPost {
 public:
  WindowStreams::Post post() {
    return [this](std::function<void()> fn) {
      if (inline_) {
        fn();
        return;
      }
      std::lock_guard lock(mu_);
      queued_.push_back(std::move(fn));
    };
  }
  void setInline(bool on) { inline_ = on; }
  // Runs what was posted so far (and what that posts) on this thread.
  void Run() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu_);
        if (queued_.empty()) return;
        fn = std::move(queued_.front());
        queued_.erase(queued_.begin());
      }
      fn();
    }
  }

 private:
  bool inline_ = true;
  std::mutex mu_;
  std::vector<std::function<void()>> queued_;
};

class StreamsTest : public ::testing::Test {
 protected:
  StreamsTest() {
    services_.provider = &provider_;
    services_.pool = &pool_;
    services_.clock = &clock_;
    services_.sleep = &sleep_;
    Make();
  }
  ~StreamsTest() override {
    if (streams_) streams_->close();
  }

  void Make(WindowStreams::Post post = {}) {
    conn::FeatureContext ctx{*session_, router_, services_};
    streams_ = WindowStreams::Make(ctx, post ? std::move(post) : manual_.post());
  }

  void Dispatch(const std::string& type, const std::string& payload, const std::string& rid = "") {
    // Only what is ready: a stream's statistics timer keeps the loop busy.
    corvane::testing::DispatchPolling(ioc_, router_, *session_,
                                      {type, rid, protocol::RawJson{payload}});
  }

  std::shared_ptr<FakeStream> StreamOf(std::uint32_t win) const {
    std::shared_ptr<FakeStream> last;
    for (auto& s : provider_.Streams()) {
      if (s->Options().WindowID == win) last = s;
    }
    return last;
  }
  std::vector<std::uint32_t> FrameSeqs() const {
    std::vector<std::uint32_t> out;
    for (const auto& f : session_->frames) out.push_back(f.FrameSeq);
    return out;
  }

  asio::io_context ioc_;
  conn::TaskPool pool_{2};
  conn::Router router_{pool_};
  util::FakeClock clock_;
  FakeProvider provider_;
  SleepAssertion sleep_{&provider_.fakePower()};
  conn::Services services_;
  ManualPost manual_;
  std::shared_ptr<FakeSession> session_ = std::make_shared<FakeSession>(ioc_);
  std::shared_ptr<WindowStreams> streams_;
};

TEST_F(StreamsTest, RequestsAreBroughtIntoRange) {
  struct Case {
    std::string extra;
    int fps, width, quality;
    std::uint8_t codec = 0;
  };
  const std::vector<Case> cases = {
      {"", 30, 1920, 75},
      {R"("max_fps":120,"max_width":800,"quality":101)", 60, 800, 100},
      {R"("max_fps":-4,"max_width":-1,"quality":-9)", 30, 1920, 75},
      {R"("max_fps":1,"max_width":1,"quality":1)", 1, 1, 1},
      {R"("max_fps":9223372036854775807,"max_width":9223372036854775807,"quality":4294967297)", 60,
       32767, 100},
      {R"("codec":"h264")", 30, 1920, 75, 2},
      {R"("codec":"hevc")", 30, 1920, 75, 4},
      {R"("codec":"hevc444")", 30, 1920, 75, 5},
      {R"("codec":"H264")", 30, 1920, 75, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    const auto before = provider_.Streams().size();
    Dispatch("start_window_stream", StartJson(5, c.extra), "r");
    ASSERT_EQ(provider_.Streams().size(), before + 1);
    const auto o = provider_.Streams().back()->Options();
    EXPECT_EQ(o.WindowID, 5u);
    EXPECT_EQ(o.MaxFPS, c.fps);
    EXPECT_EQ(o.MaxWidth, c.width);
    EXPECT_EQ(o.Quality, c.quality);
    EXPECT_EQ(o.Codec, c.codec);
  }
  // Fit sizes reach display streams only, in range.
  Dispatch("start_window_stream",
           StartJson(5, R"("fit_width":100,"fit_height":200,"fit_exact":true)"));
  EXPECT_EQ(provider_.Streams().back()->Options().FitWidth, 0);
  Dispatch("start_window_stream",
           StartJson(0x80000001u, R"("fit_width":99999999,"fit_height":-3,"fit_exact":true)"));
  const auto d = provider_.Streams().back()->Options();
  EXPECT_EQ(d.FitWidth, 32767);
  EXPECT_EQ(d.FitHeight, 0);
  EXPECT_TRUE(d.FitExact);
  EXPECT_TRUE(session_->sent().empty());
}

TEST_F(StreamsTest, AStreamOfAMissingWindowAnswersTheErrorAndStartsNothing) {
  provider_.Fail(FakeProvider::Op::kStartWindowStream, "窗口 77 不在了");
  Dispatch("start_window_stream", StartJson(77), "s1");
  EXPECT_EQ(session_->sent(),
            (std::vector<FakeSession::Sent>{
                {"error", "s1", R"({"code":"stream_start_failed","message":"窗口 77 不在了"})"}}));
  EXPECT_TRUE(streams_->windows().empty());
  EXPECT_EQ(streams_->primary(), 0u);
  EXPECT_TRUE(provider_.PreventSleepCalls().empty());

  // A host without windows at all answers the same way.
  provider_.Drop(FakeProvider::Part::kWindows);
  Dispatch("start_window_stream", StartJson(3), "s2");
  ASSERT_EQ(session_->sent().size(), 2u);
  EXPECT_EQ(session_->sent()[1].payload,
            std::string(R"({"code":"stream_start_failed","message":")") + kNoWindowsText + "\"}");
  EXPECT_TRUE(streams_->windows().empty());
}

TEST_F(StreamsTest, UndecodableRequestsAreDroppedButAnUndecodableStopStopsAll) {
  Dispatch("start_window_stream", R"({"window_id":"five"})");
  Dispatch("update_window_stream", R"([1])");
  EXPECT_TRUE(provider_.Streams().empty());
  Dispatch("start_window_stream", StartJson(1));
  Dispatch("start_window_stream", StartJson(2, R"("add":true)"));
  ASSERT_EQ(streams_->windows(), (std::vector<std::uint32_t>{1, 2}));
  Dispatch("stop_window_stream", R"({"window_id":"x"})");
  EXPECT_TRUE(streams_->windows().empty());
  for (auto& s : provider_.Streams()) EXPECT_TRUE(s->Stopped());
}

TEST_F(StreamsTest, OperationsRunInOrderAndAStartReplacesQueuedStartsOnly) {
  // The first start blocks in the provider while the rest are queued.
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  struct Gate final : platform::WindowSource {
    platform::WindowSource* inner;
    std::promise<void>* entered;
    std::shared_future<void> released;
    std::atomic<bool> first{true};
    Result<std::vector<protocol::WindowInfo>> ListWindows() override { return {}; }
    Result<std::shared_ptr<platform::StreamController>> StartWindowStream(
        std::stop_token stop, const platform::StreamOptions& o,
        platform::FrameCallback cb) override {
      if (first.exchange(false)) {
        entered->set_value();
        released.wait();
      }
      return inner->StartWindowStream(std::move(stop), o, std::move(cb));
    }
    Result<platform::Thumbnail> WindowThumbnail(std::uint32_t, int) override { return {}; }
    Result<> FocusWindow(std::uint32_t) override { return {}; }
    Result<> ResizeWindow(std::uint32_t, double, double) override { return {}; }
  };
  struct GateProvider final : platform::Provider {
    Gate* gate;
    platform::WindowSource* windows() override { return gate; }
  };
  Gate gate;
  gate.inner = &provider_.fakeWindows();
  gate.entered = &entered;
  gate.released = released;
  GateProvider gp;
  gp.gate = &gate;
  services_.provider = &gp;
  Make([this](std::function<void()> fn) { pool_.post(std::move(fn)); });

  Dispatch("start_window_stream", StartJson(1));
  entered.get_future().wait();
  Dispatch("start_window_stream", StartJson(2, R"("add":true)"));    // a start: replaced below
  Dispatch("update_window_stream", StartJson(1, R"("max_fps":7)"));  // stays
  Dispatch("start_window_stream", StartJson(3, R"("add":true)"));    // replaced below
  Dispatch("start_window_stream", StartJson(4, R"("add":true,"max_fps":9)"));
  Dispatch("start_window_stream", StartJson(5));  // replaces 2, 3 and 4
  release.set_value();
  while (!streams_->idle()) std::this_thread::yield();

  std::vector<std::uint32_t> started;
  for (auto& s : provider_.Streams()) started.push_back(s->Options().WindowID);
  EXPECT_EQ(started, (std::vector<std::uint32_t>{1, 5}));
  // The update ran after the first start and before the last one.
  ASSERT_EQ(provider_.Streams()[0]->Updates().size(), 1u);
  EXPECT_EQ(provider_.Streams()[0]->Updates()[0].MaxFPS, 7);
  EXPECT_TRUE(provider_.Streams()[0]->Stopped());
  EXPECT_TRUE(provider_.Streams()[1]->Updates().empty());
  EXPECT_EQ(streams_->windows(), (std::vector<std::uint32_t>{5}));
  streams_->close();
}

TEST_F(StreamsTest, AddKeepsOtherStreamsAndThePrimaryAndStoppingThePrimaryPassesItOn) {
  Dispatch("start_window_stream", StartJson(1));
  Dispatch("start_window_stream", StartJson(2, R"("add":true)"));
  Dispatch("start_window_stream", StartJson(3, R"("add":true)"));
  EXPECT_EQ(streams_->windows(), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(streams_->primary(), 1u);
  // Adding a window that streams already restarts only that one.
  auto old2 = StreamOf(2);
  Dispatch("start_window_stream", StartJson(2, R"("add":true)"));
  EXPECT_TRUE(old2->Stopped());
  EXPECT_FALSE(StreamOf(1)->Stopped());
  EXPECT_EQ(streams_->primary(), 1u);

  Dispatch("stop_window_stream", R"({"window_id":1})");
  EXPECT_TRUE(StreamOf(1)->Stopped());
  EXPECT_EQ(streams_->windows(), (std::vector<std::uint32_t>{2, 3}));
  EXPECT_NE(streams_->primary(), 0u);
  EXPECT_NE(streams_->primary(), 1u);

  // A start without add replaces them all and is the primary.
  Dispatch("start_window_stream", StartJson(9));
  EXPECT_EQ(streams_->windows(), (std::vector<std::uint32_t>{9}));
  EXPECT_EQ(streams_->primary(), 9u);
  EXPECT_TRUE(StreamOf(2)->Stopped());
  EXPECT_TRUE(StreamOf(3)->Stopped());
  EXPECT_EQ(session_->inFlightResets(), 2);  // the two starts without add
  Dispatch("stop_window_stream", R"({"window_id":9})");
  EXPECT_EQ(streams_->primary(), 0u);
}

TEST_F(StreamsTest, FramesAreNumberedPerStreamAndStampedWhenQueued) {
  Dispatch("start_window_stream", StartJson(4));
  auto s = StreamOf(4);
  auto f = FakeStream::Picture(4, 800, 600, 1);
  f.TimestampUs = 5;  // the capture's own stamp is not what goes out
  ASSERT_TRUE(s->Emit(f));
  clock_.Advance(std::chrono::milliseconds(3));
  ASSERT_TRUE(s->Emit(FakeStream::Picture(4, 400, 300, 2)));
  ASSERT_EQ(session_->frames.size(), 2u);
  const auto& a = session_->frames[0];
  EXPECT_EQ(a.Codec, protocol::kCodecJPEG);
  EXPECT_EQ(a.WindowID, 4u);
  EXPECT_EQ(a.Width, 800u);
  EXPECT_EQ(a.Height, 600u);
  EXPECT_EQ(a.FrameSeq, 1u);
  EXPECT_EQ(a.TimestampUs, static_cast<std::uint64_t>(util::UnixMicros(clock_.Now()) - 3000));
  EXPECT_EQ(a.Data, f.Data);
  EXPECT_EQ(session_->frames[1].FrameSeq, 2u);
  EXPECT_EQ(session_->frames[1].TimestampUs,
            static_cast<std::uint64_t>(util::UnixMicros(clock_.Now())));

  // The same window streamed again starts over at 1.
  Dispatch("start_window_stream", StartJson(4));
  ASSERT_TRUE(StreamOf(4)->Emit(FakeStream::Picture(4, 8, 8, 3)));
  EXPECT_EQ(session_->frames.back().FrameSeq, 1u);
  // A stopped stream delivers nothing.
  EXPECT_FALSE(s->Emit(FakeStream::Picture(4, 8, 8, 4)));
  EXPECT_EQ(session_->frames.size(), 3u);
}

TEST_F(StreamsTest, AnUnchangedPictureIsDroppedOnlyWhenTheClientIsCaughtUp) {
  struct Case {
    std::string name;
    std::int32_t inFlight;
    std::uint32_t lastAcked;
    bool same;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"before any acknowledgement", 0, 0, true, true},
      {"with a frame in flight", 1, 5, true, true},
      {"acknowledged and nothing in flight", 0, 5, true, false},
      {"a changed picture", 0, 5, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dispatch("start_window_stream", StartJson(6));
    auto s = StreamOf(6);
    session_->frames.clear();
    session_->setWriterState({});
    ASSERT_TRUE(s->Emit(FakeStream::Picture(6, 10, 10, 7)));
    session_->setWriterState({.inFlight = c.inFlight, .lastAckedSeq = c.lastAcked});
    ASSERT_TRUE(s->Emit(FakeStream::Picture(6, 10, 10, c.same ? 7 : 8)));
    ASSERT_TRUE(s->Emit(FakeStream::Picture(6, 10, 10, 9)));
    // A dropped picture takes no number.
    const std::vector<std::uint32_t> want =
        c.sent ? std::vector<std::uint32_t>{1, 2, 3} : std::vector<std::uint32_t>{1, 2};
    EXPECT_EQ(FrameSeqs(), want);
  }
  EXPECT_EQ(Fnv1a64({}), 0xcbf29ce484222325ull);
  const std::uint8_t a[] = {'a'};
  EXPECT_EQ(Fnv1a64(a), 0xaf63dc4c8601ec8cull);
}

TEST_F(StreamsTest, KeyframeRequestsAreThrottledUnlessTheClientAsks) {
  Dispatch("start_window_stream", StartJson(3, R"("codec":"h264")"));
  Dispatch("start_window_stream", StartJson(8, R"("add":true,"codec":"h264")"));
  auto s = StreamOf(3);
  // The writer drops frames of a full window: a keyframe wait and a request.
  ASSERT_TRUE(session_->videoStreams);
  EXPECT_EQ(session_->videoStreams->keyframeWait(3), std::optional<bool>(false));
  EXPECT_EQ(session_->videoStreams->keyframeWait(99), std::nullopt);
  session_->videoStreams->setKeyframeWait(3, true, true);
  EXPECT_EQ(session_->videoStreams->keyframeWait(3), std::optional<bool>(true));
  EXPECT_EQ(s->KeyframeRequests(), 1);

  // While it waits, frames that are no keyframe are dropped and ask again,
  // at most once per 250 ms.
  auto delta = FakeStream::Picture(3, 64, 64, 1);
  delta.Codec = protocol::kCodecH264;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(s->Emit(delta));
  EXPECT_EQ(s->KeyframeRequests(), 1);
  clock_.Advance(std::chrono::milliseconds(249));
  ASSERT_TRUE(s->Emit(delta));
  EXPECT_EQ(s->KeyframeRequests(), 1);
  clock_.Advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(s->Emit(delta));
  EXPECT_EQ(s->KeyframeRequests(), 2);
  EXPECT_TRUE(session_->frames.empty());

  // The client's own request is never held back, for one window or all.
  Dispatch("keyframe_request", R"({"window_id":3})");
  EXPECT_EQ(s->KeyframeRequests(), 3);
  EXPECT_EQ(StreamOf(8)->KeyframeRequests(), 0);
  Dispatch("keyframe_request", "garbage");
  EXPECT_EQ(s->KeyframeRequests(), 4);
  EXPECT_EQ(StreamOf(8)->KeyframeRequests(), 1);

  // A keyframe goes out and numbers from where the stream is.
  auto key = delta;
  key.Keyframe = true;
  ASSERT_TRUE(s->Emit(key));
  ASSERT_EQ(session_->frames.size(), 1u);
  EXPECT_EQ(session_->frames[0].Codec, protocol::kCodecH264);
  EXPECT_EQ(session_->frames[0].FrameSeq, 1u);
}

TEST_F(StreamsTest, StatisticsCountWrittenFramesAndDeliveryTimes) {
  Dispatch("start_window_stream", StartJson(2));
  ASSERT_TRUE(StreamOf(2)->Emit(FakeStream::Picture(2, 640, 480, 1)));
  const auto t0 = util::UnixMillis(clock_.Now());
  protocol::VideoFrame f;
  f.Data.assign(2048, 0);
  for (int i = 0; i < 3; ++i) streams_->frameWritten(f);
  f.Data.assign(1024, 0);
  streams_->frameWritten(f);
  const auto nowUs = static_cast<std::uint64_t>(util::UnixMicros(clock_.Now()));
  // Delivery of 10 ms and 30 ms; one without a stamp and one from the future count for nothing.
  Dispatch("frame_ack",
           R"({"window_id":2,"frame_seq":1,"sent_ts_us":)" + std::to_string(nowUs - 10000) + "}");
  Dispatch("frame_ack",
           R"({"window_id":2,"frame_seq":2,"sent_ts_us":)" + std::to_string(nowUs - 30000) + "}");
  Dispatch("frame_ack", R"({"window_id":2,"frame_seq":3})");
  Dispatch("frame_ack",
           R"({"window_id":2,"frame_seq":4,"sent_ts_us":)" + std::to_string(nowUs + 5000) + "}");
  EXPECT_EQ(session_->acks.size(), 4u);  // every one reached the writer's window

  const auto s = streams_->takeStats(t0 - 2000, t0);
  EXPECT_DOUBLE_EQ(s.fps, 2.0);
  EXPECT_DOUBLE_EQ(s.kb_per_frame, 7168.0 / 4 / 1024);
  EXPECT_DOUBLE_EQ(s.delivery_ms, 20.0);
  EXPECT_EQ(s.width, 640u);
  EXPECT_EQ(s.height, 480u);
  EXPECT_FALSE(s.direct);
  // Taken means zeroed; the size stays.
  const auto again = streams_->takeStats(t0, t0 + 1000);
  EXPECT_EQ(again.fps, 0);
  EXPECT_EQ(again.kb_per_frame, 0);
  EXPECT_EQ(again.delivery_ms, 0);
  EXPECT_EQ(again.width, 640u);
}

TEST_F(StreamsTest, OnlyThePrimaryStreamsAcknowledgementsSteerTheQuality) {
  Dispatch("start_window_stream", StartJson(1, R"("adaptive_abr":true,"max_width":1280)"));
  Dispatch("start_window_stream", StartJson(2, R"("add":true,"adaptive_abr":true)"));
  const auto start = StreamOf(1)->Options();
  EXPECT_EQ(start.MaxFPS, kTiers[3].fps);
  EXPECT_EQ(start.MaxWidth, 1280);  // the cap of the request
  EXPECT_EQ(start.Quality, kTiers[3].quality);

  clock_.Advance(std::chrono::milliseconds(700));
  auto ack = [&](std::uint32_t win, int rttMs) {
    const auto sent = util::UnixMicros(clock_.Now()) - rttMs * 1000;
    Dispatch("frame_ack", R"({"window_id":)" + std::to_string(win) +
                              R"(,"frame_seq":1,"sent_ts_us":)" + std::to_string(sent) + "}");
  };
  ack(2, 400);
  EXPECT_EQ(streams_->tier(), kStartTier);
  EXPECT_TRUE(StreamOf(2)->Updates().empty());
  ack(1, 400);
  EXPECT_EQ(streams_->tier(), 0);
  ASSERT_EQ(StreamOf(1)->Updates().size(), 1u);
  const auto low = StreamOf(1)->Updates()[0];
  EXPECT_EQ(low.MaxFPS, 12);
  EXPECT_EQ(low.MaxWidth, 960);
  EXPECT_EQ(low.Quality, 40);
  EXPECT_TRUE(StreamOf(2)->Updates().empty());

  // The tier carries over to the next stream of the connection.
  Dispatch("start_window_stream", StartJson(3, R"("adaptive_abr":true)"));
  EXPECT_EQ(StreamOf(3)->Options().MaxFPS, 12);
  // An update without adaptive quality takes the request's numbers.
  Dispatch("update_window_stream", StartJson(3, R"("max_fps":24,"quality":50,"show_cursor":true)"));
  ASSERT_EQ(StreamOf(3)->Updates().size(), 1u);
  const auto u = StreamOf(3)->Updates()[0];
  EXPECT_EQ(u.MaxFPS, 24);
  EXPECT_EQ(u.Quality, 50);
  EXPECT_EQ(u.MaxWidth, 1920);
  EXPECT_TRUE(u.ShowCursor);
}

TEST_F(StreamsTest, AnUpdateFitsADisplayStream) {
  Dispatch("start_window_stream", StartJson(0x80000001u));
  Dispatch("update_window_stream",
           StartJson(0x80000001u, R"("fit_width":390,"fit_height":844,"fit_exact":true)"));
  EXPECT_EQ(StreamOf(0x80000001u)->Fits(),
            (std::vector<FakeStream::Fit>{{.width = 390, .height = 844, .exact = true}}));
  // A window stream is never fitted.
  Dispatch("start_window_stream", StartJson(5));
  Dispatch("update_window_stream", StartJson(5, R"("fit_width":390,"fit_height":844)"));
  EXPECT_TRUE(StreamOf(5)->Fits().empty());
}

TEST_F(StreamsTest, BurstsOfStartsAndStopsLeaveNothingRunningAfterTheLastStop) {
  Make([this](std::function<void()> fn) { pool_.post(std::move(fn)); });
  std::mt19937 rng(42);
  for (int i = 0; i < 400; ++i) {
    const auto win = static_cast<std::uint32_t>(1 + rng() % 6);
    switch (rng() % 4) {
      case 0:
        Dispatch("start_window_stream", StartJson(win));
        break;
      case 1:
        Dispatch("start_window_stream", StartJson(win, R"("add":true)"));
        break;
      case 2:
        Dispatch("stop_window_stream", R"({"window_id":)" + std::to_string(win) + "}");
        break;
      default:
        Dispatch("update_window_stream", StartJson(win));
        break;
    }
  }
  Dispatch("stop_window_stream", "{}");
  while (!streams_->idle()) std::this_thread::yield();
  EXPECT_TRUE(streams_->windows().empty());
  EXPECT_EQ(streams_->primary(), 0u);
  ASSERT_FALSE(provider_.Streams().empty());
  for (auto& s : provider_.Streams()) EXPECT_TRUE(s->Stopped());
  EXPECT_EQ(sleep_.holders(), 0);
  ASSERT_FALSE(provider_.PreventSleepCalls().empty());
  EXPECT_FALSE(provider_.PreventSleepCalls().back());
}

TEST_F(StreamsTest, CloseStopsEveryStreamAndSkipsWhatIsStillQueued) {
  Dispatch("start_window_stream", StartJson(1));
  Dispatch("start_window_stream", StartJson(2, R"("add":true)"));
  EXPECT_EQ(provider_.PreventSleepCalls(), (std::vector<bool>{true}));
  manual_.setInline(false);
  Dispatch("start_window_stream", StartJson(3, R"("add":true)"));
  streams_->close();
  manual_.Run();
  EXPECT_EQ(provider_.Streams().size(), 2u);
  for (auto& s : provider_.Streams()) EXPECT_TRUE(s->Stopped());
  EXPECT_TRUE(streams_->windows().empty());
  EXPECT_EQ(provider_.PreventSleepCalls(), (std::vector<bool>{true, false}));
}

TEST_F(StreamsTest, AStartThatFindsTheConnectionClosedStopsItsStream) {
  // The operation is taken off the queue, then the connection closes while
  // the capture starts.
  struct CloseOnStart final : platform::WindowSource {
    platform::WindowSource* inner;
    FakeSession* session;
    Result<std::vector<protocol::WindowInfo>> ListWindows() override { return {}; }
    Result<std::shared_ptr<platform::StreamController>> StartWindowStream(
        std::stop_token stop, const platform::StreamOptions& o,
        platform::FrameCallback cb) override {
      session->close();
      return inner->StartWindowStream(std::move(stop), o, std::move(cb));
    }
    Result<platform::Thumbnail> WindowThumbnail(std::uint32_t, int) override { return {}; }
    Result<> FocusWindow(std::uint32_t) override { return {}; }
    Result<> ResizeWindow(std::uint32_t, double, double) override { return {}; }
  };
  struct P final : platform::Provider {
    platform::WindowSource* w;
    platform::WindowSource* windows() override { return w; }
  };
  CloseOnStart cs;
  cs.inner = &provider_.fakeWindows();
  cs.session = session_.get();
  P p;
  p.w = &cs;
  services_.provider = &p;
  Make();
  manual_.setInline(false);
  Dispatch("start_window_stream", StartJson(2));
  manual_.Run();
  ASSERT_EQ(provider_.Streams().size(), 1u);
  EXPECT_TRUE(provider_.Streams()[0]->Stopped());
  EXPECT_TRUE(streams_->windows().empty());
}

// Two connections share the host's assertion: the machine stays awake until
// the last stream of any of them stops.
TEST_F(StreamsTest, TheHostStaysAwakeWhileAnyConnectionStreams) {
  auto other = std::make_shared<FakeSession>(ioc_);
  conn::Router otherRouter{pool_};
  conn::FeatureContext ctx{*other, otherRouter, services_};
  auto second = WindowStreams::Make(ctx, manual_.post());

  Dispatch("start_window_stream", StartJson(1));
  second->queueStart(*protocol::FromJson<protocol::StartWindowStreamRequest>(StartJson(2)), "");
  Dispatch("start_window_stream", StartJson(3, R"("add":true)"));
  EXPECT_EQ(provider_.PreventSleepCalls(), (std::vector<bool>{true}));
  EXPECT_EQ(sleep_.holders(), 2);
  Dispatch("stop_window_stream", "{}");
  EXPECT_EQ(provider_.PreventSleepCalls(), (std::vector<bool>{true}));
  second->queueStop(0);
  EXPECT_EQ(provider_.PreventSleepCalls(), (std::vector<bool>{true, false}));
  EXPECT_EQ(sleep_.holders(), 0);
  second->close();
}

class NoHost final : public conn::HostState, public conn::Broadcaster {
 public:
  protocol::HostInfo HostInfo() override { return {}; }
  protocol::StateSnapshot Snapshot() override { return {}; }
  void broadcastEnvelope(std::string_view, const protocol::RawJson&) override {}
};

// Stopping everything puts back the windows this connection resized, at
// once and without waiting for the queue; stopping one window does not.
TEST_F(StreamsTest, StoppingEverythingRestoresTheWindowsThisConnectionResized) {
  NoHost host;
  desktop::Desktop desk(&provider_, pool_, &host, &host);
  services_.desktop = &desk;
  Make();
  protocol::WindowInfo w;
  w.window_id = 12;
  w.bounds = {.x = 0, .y = 0, .width = 1200, .height = 800};
  provider_.SetWindows({w});
  desk.resized().Record(desktop::Desktop::OwnerOf(*session_), 12, 390, 844);
  desk.resized().Record(desktop::Desktop::OwnerOf(*session_) + 1, 13, 390, 844);
  Dispatch("start_window_stream", StartJson(12));
  Dispatch("stop_window_stream", R"({"window_id":12})");
  EXPECT_EQ(desk.resized().Count(), 2u);
  manual_.setInline(false);  // the queued stop has not run yet
  Dispatch("stop_window_stream", "{}");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (desk.resized().Count() != 1 && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  EXPECT_EQ(desk.resized().Count(), 1u);  // the other connection's window stays
  manual_.Run();
  streams_->close();
  services_.desktop = nullptr;
  pool_.stop();
  pool_.join();
}

}  // namespace
}  // namespace corvane::streams
