// The stream family inside a real connection transport: a ClientConn over an
// in-memory wire, admitted by a test handshake, with the streams family
// alone. What reaches the wire is what the in-flight window lets through.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "conn/services.h"
#include "conn/task_pool.h"
#include "host/client_conn.h"
#include "host/conn_log.h"
#include "host/fake_wire.h"
#include "host/handshake.h"
#include "platform/fake_provider.h"
#include "protocol/envelope.h"
#include "protocol/media_frame.h"
#include "streams/sleep_assertion.h"
#include "streams/window_streams.h"
#include "util/clock.h"

namespace corvane::streams {
namespace {

namespace asio = boost::asio;
using corvane::testing::FakeProvider;
using corvane::testing::FakeStream;
using corvane::testing::FakeWire;

std::string Env(const std::string& type, const std::string& payload) {
  return *protocol::EncodeEnvelope(type, "", protocol::RawJson{payload});
}

class NoHost final : public conn::HostState, public conn::Broadcaster {
 public:
  protocol::HostInfo HostInfo() override { return {}; }
  protocol::StateSnapshot Snapshot() override { return {}; }
  void broadcastEnvelope(std::string_view, const protocol::RawJson&) override {}
};

class AdmitAll final : public host::Handshake {
 public:
  asio::awaitable<std::optional<host::Admitted>> perform(host::HandshakeConn& c) override {
    auto first = co_await c.readMessage();
    if (!first) co_return std::nullopt;
    host::Admitted a;
    a.peer.deviceID = "dev";
    co_return a;
  }
};

class NoRegistry final : public host::ConnRegistry {
 public:
  void addClient(const std::shared_ptr<host::ClientConn>&) override {}
  void removeClient(const std::shared_ptr<host::ClientConn>&) override { ++removed; }
  std::atomic<int> removed{0};
};

std::unique_ptr<conn::Feature> MakeStreams(const conn::FeatureContext& ctx) {
  return std::make_unique<StreamsFeature>(ctx);
}

// H.264 access units: an IDR picture behind its parameter set, and a
// picture that is none.
platform::CapturedFrame H264(std::uint32_t win, bool key) {
  platform::CapturedFrame f;
  f.WindowID = win;
  f.Width = 64;
  f.Height = 64;
  f.Codec = protocol::kCodecH264;
  f.Keyframe = key;
  f.Data = key ? protocol::Bytes{0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x65, 9}
               : protocol::Bytes{0, 0, 1, 0x41, 7, 7};
  return f;
}

class WriterTest : public ::testing::Test {
 protected:
  WriterTest() {
    services_.pool = &pool_;
    services_.state = &host_;
    services_.broadcast = &host_;
    services_.provider = &provider_;
    services_.clock = &clock_;
    services_.sleep = &sleep_;
    env_.handshake = &handshake_;
    env_.registry = &registry_;
    env_.services = &services_;
    env_.connLog = log_.get();
    env_.features = makers_;
  }
  ~WriterTest() override {
    if (conn_) {
      conn_->close();
      runUntil([&] { return registry_.removed.load() > 0; });
    }
    wire_ = nullptr;
    conn_.reset();
    work_.reset();
    ioc_.restart();
    ioc_.poll();
  }

  bool StartAdmitted() {
    auto w = std::make_unique<FakeWire>(ioc_.get_executor());
    wire_ = w.get();
    conn_ = std::make_shared<host::ClientConn>(env_, std::move(w));
    asio::co_spawn(ioc_, conn_->serve(), asio::detached);
    wire_->pushText(Env("hello", "{}"));
    return runUntil([&] { return conn_->broadcastTarget(); });
  }
  // Starts a stream of `win` and waits until the provider runs it.
  std::shared_ptr<FakeStream> Stream(std::uint32_t win, const std::string& extra = "") {
    const auto before = provider_.Streams().size();
    wire_->pushText(
        Env("start_window_stream", R"({"window_id":)" + std::to_string(win) + extra + "}"));
    if (!runUntil([&] { return provider_.Streams().size() > before; })) return nullptr;
    return provider_.Streams().back();
  }
  bool runUntil(const std::function<bool()>& done,
                std::chrono::steady_clock::duration bound = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      ioc_.run_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Lets the loop finish what is ready now.
  void settle() {
    for (int i = 0; i < 20; ++i) ioc_.poll();
  }
  std::vector<protocol::VideoFrame> framesWritten() const {
    std::vector<protocol::VideoFrame> out;
    for (const auto& w : wire_->written()) {
      if (w.text) continue;
      auto f = protocol::DecodeMediaFrame(
          {reinterpret_cast<const std::uint8_t*>(w.data.data()), w.data.size()});
      if (f) out.push_back(std::move(*f));
    }
    return out;
  }
  void ack(const protocol::VideoFrame& f) {
    wire_->pushText(Env("frame_ack", R"({"window_id":)" + std::to_string(f.WindowID) +
                                         R"(,"frame_seq":)" + std::to_string(f.FrameSeq) +
                                         R"(,"sent_ts_us":)" + std::to_string(f.TimestampUs) +
                                         "}"));
  }

  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{ioc_.get_executor()};
  conn::TaskPool pool_{2};
  NoHost host_;
  FakeProvider provider_;
  util::FakeClock clock_;
  SleepAssertion sleep_{&provider_.fakePower()};
  std::unique_ptr<host::ConnLog> log_ = host::newConnLog("");
  AdmitAll handshake_;
  NoRegistry registry_;
  std::vector<conn::FeatureMaker> makers_{&MakeStreams};
  conn::Services services_;
  host::ConnEnv env_;
  FakeWire* wire_ = nullptr;
  std::shared_ptr<host::ClientConn> conn_;
};

TEST_F(WriterTest, AClientThatNeverAcknowledgesGetsNoMoreThanTheWindow) {
  ASSERT_TRUE(StartAdmitted());
  auto s = Stream(3);
  ASSERT_TRUE(s);
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(s->Emit(FakeStream::Picture(3, 32, 32, static_cast<std::uint8_t>(i), 4096)));
    settle();
  }
  auto frames = framesWritten();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].FrameSeq, 1u);
  EXPECT_EQ(frames[1].FrameSeq, 2u);
  EXPECT_EQ(conn_->writerState().inFlight, 2);

  // Still inside the expiry: nothing more, whatever is queued.
  clock_.Advance(std::chrono::milliseconds(1200));
  ASSERT_TRUE(s->Emit(FakeStream::Picture(3, 32, 32, 1, 4096)));
  settle();
  EXPECT_EQ(framesWritten().size(), 2u);
  // The window has been full for longer than that: the newest frame goes.
  clock_.Advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(s->Emit(FakeStream::Picture(3, 32, 32, 2, 4096)));
  ASSERT_TRUE(runUntil([&] { return framesWritten().size() == 3; }));
  EXPECT_EQ(framesWritten()[2].FrameSeq, 202u);

  // The expiry forgot the two lost frames: with the third acknowledged the
  // window has room for two again, and no more.
  EXPECT_EQ(conn_->writerState().inFlight, 1);
  ack(framesWritten()[2]);
  ASSERT_TRUE(runUntil([&] { return conn_->writerState().lastAckedSeq == 202; }));
  EXPECT_EQ(conn_->writerState().inFlight, 0);
  for (std::uint8_t fill = 3; fill < 10; ++fill) {
    ASSERT_TRUE(s->Emit(FakeStream::Picture(3, 32, 32, fill, 4096)));
    settle();
  }
  EXPECT_EQ(framesWritten().size(), 5u);
  EXPECT_EQ(conn_->writerState().inFlight, 2);
}

TEST_F(WriterTest, EncodedVideoGoesOnlyToItsStreamAndResumesAtAKeyframe) {
  ASSERT_TRUE(StartAdmitted());
  // Without a stream of its window a frame is never written.
  protocol::VideoFrame orphan;
  orphan.Codec = protocol::kCodecH264;
  orphan.WindowID = 99;
  orphan.Data = H264(99, true).Data;
  conn_->queueVideoFrame(orphan);
  settle();
  EXPECT_TRUE(framesWritten().empty());

  auto s = Stream(5, R"(,"codec":"h264")");
  ASSERT_TRUE(s);
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(s->Emit(H264(5, i == 0)));
    settle();
  }
  ASSERT_TRUE(runUntil([&] { return framesWritten().size() == 30; }));
  EXPECT_EQ(s->KeyframeRequests(), 0);
  // Thirty in flight: the next one is dropped and a keyframe asked for.
  ASSERT_TRUE(s->Emit(H264(5, false)));
  ASSERT_TRUE(runUntil([&] { return s->KeyframeRequests() == 1; }));
  EXPECT_EQ(framesWritten().size(), 30u);

  ack(framesWritten()[0]);
  ASSERT_TRUE(runUntil([&] { return conn_->writerState().inFlight == 29; }));
  // Room again, but the stream waits for a keyframe.
  ASSERT_TRUE(s->Emit(H264(5, false)));
  settle();
  EXPECT_EQ(framesWritten().size(), 30u);
  ASSERT_TRUE(s->Emit(H264(5, true)));
  ASSERT_TRUE(runUntil([&] { return framesWritten().size() == 31; }));
  const auto key = framesWritten().back();
  EXPECT_EQ(key.WindowID, 5u);
  EXPECT_TRUE(protocol::VideoIsKeyframe(key.Codec, key.Data));
}

TEST_F(WriterTest, AFullEncodedVideoQueueWaitsForAKeyframe) {
  ASSERT_TRUE(StartAdmitted());
  auto s = Stream(6, R"(,"codec":"h264")");
  ASSERT_TRUE(s);
  // The loop does not run: the writer takes nothing while 65 frames come.
  for (int i = 0; i < 65; ++i) ASSERT_TRUE(s->Emit(H264(6, i == 0)));
  EXPECT_EQ(s->KeyframeRequests(), 1);
  settle();
  // What was queued behind the lost frame is no use to the decoder.
  EXPECT_TRUE(framesWritten().empty());
  ASSERT_TRUE(s->Emit(H264(6, true)));
  ASSERT_TRUE(runUntil([&] { return framesWritten().size() == 1; }));
  EXPECT_TRUE(protocol::VideoIsKeyframe(protocol::kCodecH264, framesWritten()[0].Data));
}

TEST_F(WriterTest, ClosingTheConnectionStopsItsStreamsAndLetsTheHostSleep) {
  ASSERT_TRUE(StartAdmitted());
  auto a = Stream(1);
  auto b = Stream(2, R"(,"add":true)");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(provider_.PreventSleepCalls(), (std::vector<bool>{true}));
  conn_->close();
  ASSERT_TRUE(runUntil([&] { return registry_.removed.load() > 0; }));
  EXPECT_TRUE(a->Stopped());
  EXPECT_TRUE(b->Stopped());
  EXPECT_EQ(provider_.PreventSleepCalls(), (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace corvane::streams
