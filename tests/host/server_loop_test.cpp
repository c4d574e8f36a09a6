// The host server over real loopback sockets: the HTTP routes, the refusal
// of unadmitted devices, and the message loop of an admitted connection
// (admitted in-process by a test handshake; no secure channel).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <filesystem>
#include <random>
#include <thread>

#include "host/client_conn.h"
#include "host/handshake.h"
#include "host/server.h"
#include "host/test_client.h"
#include "platform/fake_advertiser.h"
#include "platform/fake_provider.h"
#include "platform/headless/headless_provider.h"
#include "protocol/envelope.h"
#include "protocol/json.h"
#include "protocol/media_frame.h"

namespace corvane::host {
namespace {

using corvane::testing::HttpRequest;
using corvane::testing::WsClient;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Admits every connection after reading one text message, without a channel.
class AdmitHandshake final : public Handshake {
 public:
  boost::asio::awaitable<std::optional<Admitted>> perform(HandshakeConn& c) override {
    auto first = co_await c.readMessage();
    if (!first) co_return std::nullopt;
    {
      std::lock_guard lock(mu_);
      last_ = dynamic_cast<ClientConn&>(c).weak_from_this();
    }
    Admitted a;
    a.peer.deviceID = "testdevice";
    a.peer.remoteAddr = c.remoteAddr();
    co_return a;
  }
  // Weak: a connection must not outlive the server's event loop. The
  // handshakes of several connections run on several loops.
  std::shared_ptr<ClientConn> last() {
    std::lock_guard lock(mu_);
    return last_.lock();
  }

 private:
  std::mutex mu_;
  std::weak_ptr<ClientConn> last_;
};

protocol::VideoFrame JpegFrame(std::uint32_t window, std::uint32_t seq) {
  protocol::VideoFrame f;
  f.Codec = protocol::kCodecJPEG;
  f.WindowID = window;
  f.Width = 800;
  f.Height = 600;
  f.FrameSeq = seq;
  f.Data = {1, 2, 3};
  return f;
}

// The sequence number of a media frame message; nullopt when it is none.
std::optional<std::uint32_t> FrameSeqOf(const std::string& m) {
  auto f = protocol::DecodeMediaFrame(
      std::span(reinterpret_cast<const std::uint8_t*>(m.data()), m.size()));
  if (!f) return std::nullopt;
  return f->FrameSeq;
}

class ServerTest : public ::testing::Test {
 protected:
  void StartServer(std::shared_ptr<Handshake> hs,
                   std::chrono::milliseconds readDeadline = std::chrono::milliseconds(28000),
                   std::shared_ptr<platform::Provider> provider = nullptr, bool advertise = true) {
    dir_ = std::filesystem::temp_directory_path() /
           ("corvane-srv-" + std::to_string(std::random_device{}()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    Config cfg;
    cfg.ListenAddr = "127.0.0.1:0";
    cfg.ConfigDir = dir_.string();
    cfg.Platform = provider ? provider : platform::NewHeadlessProvider();
    cfg.Advertise = advertise;
    ServerSeams seams;
    seams.handshake = std::move(hs);
    seams.ioThreads = 2;
    seams.readDeadline = readDeadline;
    auto s = Server::NewServer(cfg, seams);
    ASSERT_TRUE(s) << s.error().text;
    srv_ = *s;
    ASSERT_TRUE(srv_->Start(stop_.get_token()));
    port_ = srv_->Port();
  }
  void TearDown() override {
    if (srv_) {
      stop_.request_stop();
      srv_->WaitShutdown();
      srv_.reset();
    }
    std::filesystem::remove_all(dir_);
  }

  // Admits the client through the test handshake and waits until its loop
  // answers, so that it counts as admitted from then on.
  static bool Admit(WsClient& c) {
    c.SendText(Env("hello", "", "{}"));
    c.SendText(Env("ping", "admit", "0"));
    return c.Read().has_value();
  }

  static std::string Env(const std::string& type, const std::string& rid,
                         const std::string& payload) {
    return *protocol::EncodeEnvelope(type, rid, protocol::RawJson{payload});
  }

  std::filesystem::path dir_;
  std::stop_source stop_;
  std::shared_ptr<Server> srv_;
  int port_ = 0;
};

TEST_F(ServerTest, InfoRouteAnswersAnyMethodWithHostInfoAndNewline) {
  StartServer(NewRefusingHandshake());
  for (auto verb : {boost::beast::http::verb::get, boost::beast::http::verb::post,
                    boost::beast::http::verb::delete_}) {
    auto r = HttpRequest(port_, verb, "/api/v1/info?x=1");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.contentType, "application/json");
    EXPECT_EQ(r.body, protocol::ToJson(srv_->HostInfo()) + "\n");
    EXPECT_THAT(r.body, StartsWith("{\"host_id\":\""));
    EXPECT_THAT(r.body, HasSubstr("\"version\":\"2.0.0\",\"has_gui\":false,"));
    EXPECT_THAT(r.body, HasSubstr(",\"port\":" + std::to_string(port_) + ","));
    // The first description waits for the first look at the wake targets.
    EXPECT_THAT(r.body, HasSubstr(",\"wake_ready\":true,\"window_voice\":true}"));
    EXPECT_THAT(r.body, ::testing::Not(HasSubstr("\"power\"")));
    EXPECT_THAT(r.body, ::testing::Not(HasSubstr("\"resized_windows\"")));
  }
  EXPECT_EQ(HttpRequest(port_, boost::beast::http::verb::get, "/nope").status, 404);
}

TEST_F(ServerTest, UnadmittedDeviceIsClosedWithoutAnswerAndGetsNoBroadcast) {
  StartServer(NewRefusingHandshake());
  WsClient c(port_);
  c.SendText(Env("hello", "h1", R"({"device_id":"a","public_key":"b"})"));
  srv_->broadcastEnvelope("state_snapshot", protocol::RawJson{"{}"});
  EXPECT_FALSE(c.Read().has_value());
  EXPECT_FALSE(srv_->hasAuthedClient());
}

TEST_F(ServerTest, OversizedMessageBeforeAdmissionClosesTheConnection) {
  auto hs = std::make_shared<AdmitHandshake>();
  StartServer(hs);
  WsClient c(port_);
  c.SendText(std::string(kPreAdmissionMessageLimit + 1, 'x'));
  EXPECT_FALSE(c.Read().has_value());
  EXPECT_EQ(hs->last(), nullptr);
}

TEST_F(ServerTest, PingListStateAndIgnoredMessages) {
  auto hs = std::make_shared<AdmitHandshake>();
  StartServer(hs);
  WsClient c(port_);
  c.SendText(Env("hello", "", "{}"));
  c.SendText(Env("no_such_type", "x", "{}"));
  c.SendBinary("binary is ignored");
  c.SendText("not json");
  c.SendText(Env("ping", "r1", R"({"t":5})"));
  EXPECT_EQ(c.Read(), R"({"type":"pong","request_id":"r1","payload":{"t":5}})");
  EXPECT_TRUE(c.LastWasText());
  c.SendText(R"({"type":"ping"})");
  EXPECT_EQ(c.Read(), R"({"type":"pong"})");
  // Numbers travel back as their text: beyond 64 bits, beyond the double range.
  for (std::string n : {"123456789012345678901234567890", "1e400", "-0.0000000000000000001"}) {
    c.SendText(R"({"type":"ping","request_id":"n","payload":)" + n + "}");
    EXPECT_EQ(c.Read(), R"({"type":"pong","request_id":"n","payload":)" + n + "}");
  }
  c.SendText(Env("list_state", "s1", ""));
  auto snap = c.Read();
  ASSERT_TRUE(snap);
  EXPECT_THAT(*snap,
              StartsWith(R"({"type":"state_snapshot","request_id":"s1","payload":{"host":{)"));
  EXPECT_THAT(*snap, HasSubstr(R"("window_voice":true)"));
  // Every preset is listed, installed or not; no terminal is open.
  EXPECT_THAT(*snap, HasSubstr(R"("apps":[{"id":"claude",)"));
  EXPECT_THAT(*snap, HasSubstr(R"("sessions":null)"));
  EXPECT_TRUE(srv_->hasAuthedClient());
}

TEST_F(ServerTest, BroadcastReachesAdmittedConnections) {
  auto hs = std::make_shared<AdmitHandshake>();
  StartServer(hs);
  WsClient a(port_), b(port_);
  a.SendText(Env("hello", "", "{}"));
  b.SendText(Env("hello", "", "{}"));
  // A ping round trip on each proves both are admitted before the broadcast.
  a.SendText(Env("ping", "1", "0"));
  b.SendText(Env("ping", "1", "0"));
  ASSERT_TRUE(a.Read());
  ASSERT_TRUE(b.Read());
  srv_->broadcastEnvelope("term_exit", protocol::RawJson{R"({"session_id":"s","exit_code":1})"});
  EXPECT_EQ(a.Read(), R"({"type":"term_exit","payload":{"session_id":"s","exit_code":1}})");
  EXPECT_EQ(b.Read(), R"({"type":"term_exit","payload":{"session_id":"s","exit_code":1}})");
}

TEST_F(ServerTest, IdleAdmittedConnectionIsClosedAfterTheReadDeadline) {
  auto hs = std::make_shared<AdmitHandshake>();
  StartServer(hs, std::chrono::milliseconds(300));
  WsClient c(port_);
  ASSERT_TRUE(Admit(c));
  EXPECT_FALSE(c.Read(std::chrono::seconds(5)).has_value());
}

TEST_F(ServerTest, JpegFramesWaitForTheInFlightWindow) {
  auto hs = std::make_shared<AdmitHandshake>();
  StartServer(hs);
  WsClient c(port_);
  ASSERT_TRUE(Admit(c));
  auto conn = hs->last();
  ASSERT_TRUE(conn);
  for (std::uint32_t seq = 1; seq <= 2; ++seq) {
    conn->queueJpegFrame(JpegFrame(291, seq));
    auto m = c.Read();
    ASSERT_TRUE(m);
    EXPECT_FALSE(c.LastWasText());
    EXPECT_EQ(FrameSeqOf(*m), seq);
  }
  // Two unacknowledged: the third waits; control messages still go out.
  conn->queueJpegFrame(JpegFrame(291, 3));
  c.SendText(Env("ping", "p", "1"));
  EXPECT_EQ(c.Read(), R"({"type":"pong","request_id":"p","payload":1})");
  c.SendText(Env("frame_ack", "", R"({"window_id":291,"frame_seq":1})"));
  auto third = c.Read();
  ASSERT_TRUE(third);
  EXPECT_FALSE(c.LastWasText());
  EXPECT_EQ(FrameSeqOf(*third), 3u);
}

TEST_F(ServerTest, AcknowledgementsReleaseTheWindowAndNeverGoNegative) {
  auto hs = std::make_shared<AdmitHandshake>();
  StartServer(hs);
  WsClient c(port_);
  ASSERT_TRUE(Admit(c));
  auto conn = hs->last();
  ASSERT_TRUE(conn);
  conn->queueJpegFrame(JpegFrame(7, 1));
  ASSERT_TRUE(c.Read());
  conn->queueJpegFrame(JpegFrame(7, 2));
  ASSERT_TRUE(c.Read());
  // Four acknowledgements for two frames open the window by two, not four.
  for (int i = 0; i < 4; ++i) {
    c.SendText(
        Env("frame_ack", "", R"({"window_id":7,"frame_seq":)" + std::to_string(9 - i) + "}"));
  }
  c.SendText(Env("ping", "2", "0"));
  ASSERT_EQ(c.Read(), R"({"type":"pong","request_id":"2","payload":0})");
  for (std::uint32_t seq = 3; seq <= 4; ++seq) {
    conn->queueJpegFrame(JpegFrame(7, seq));
    auto m = c.Read();
    ASSERT_TRUE(m);
    EXPECT_EQ(FrameSeqOf(*m), seq);
  }
  conn->queueJpegFrame(JpegFrame(7, 5));
  c.SendText(Env("ping", "3", "0"));
  EXPECT_EQ(c.Read(), R"({"type":"pong","request_id":"3","payload":0})");
}

TEST_F(ServerTest, LockChangesAreBroadcastToAdmittedConnections) {
  auto fake = std::make_shared<corvane::testing::FakeProvider>();
  fake->SetLockStatus({.CanUnlock = true, .ScreenLocked = false, .LoginUser = "ann"});
  fake->SetPowerActions({"lock", "sleep"});
  auto hs = std::make_shared<AdmitHandshake>();
  StartServer(hs, std::chrono::milliseconds(28000), fake);
  WsClient c(port_);
  ASSERT_TRUE(Admit(c));
  fake->SetLockStatus({.CanUnlock = true, .ScreenLocked = true, .LoginUser = "ann"});
  auto snap = c.Read(std::chrono::seconds(10));
  ASSERT_TRUE(snap);
  EXPECT_THAT(*snap, StartsWith(R"({"type":"state_snapshot","payload":{"host":{)"));
  EXPECT_THAT(*snap, HasSubstr(R"("screen_locked":true,"can_unlock":true,"login_user":"ann")"));
  EXPECT_THAT(*snap, HasSubstr(R"("power":["lock","sleep"])"));
}

TEST_F(ServerTest, AdvertisesTheServiceOnlyWhenToldAndWithdrawsItAtShutdown) {
  using Service = corvane::testing::FakeAdvertiser::Service;
  struct Case {
    std::string name;
    bool advertise;
  };
  for (const Case& c : {Case{.name = "advertise", .advertise = true},
                        Case{.name = "no advertise", .advertise = false}}) {
    SCOPED_TRACE(c.name);
    auto provider = std::make_shared<corvane::testing::AdvertisingProvider>();
    auto& adv = provider->fakeAdvertiser();
    StartServer(NewRefusingHandshake(), std::chrono::milliseconds(28000), provider, c.advertise);
    ASSERT_TRUE(srv_);
    const auto info = srv_->HostInfo();
    std::string addrs;
    for (const auto& a : Server::reachableAddrs(info.addresses)) {
      addrs += (addrs.empty() ? "" : ",") + a;
    }
    Service want{.name = info.hostname,
                 .type = "_corvane._tcp",
                 .port = port_,
                 .txt = {{"v", "1"},
                         {"id", info.host_id},
                         {"name", info.hostname},
                         {"gui", "0"},
                         {"port", std::to_string(port_)},
                         {"addrs", addrs}}};
    if (c.advertise) {
      ASSERT_TRUE(adv.WaitForServices(1, std::chrono::seconds(10)));
      EXPECT_EQ(adv.Services(), std::vector<Service>{want});
    }
    stop_.request_stop();
    srv_->WaitShutdown();
    srv_.reset();
    stop_ = std::stop_source();
    want.withdrawn = true;
    EXPECT_EQ(adv.Services(), c.advertise ? std::vector<Service>{want} : std::vector<Service>{});
    std::filesystem::remove_all(dir_);
  }
}

TEST(ReachableAddrs, DropsTheBenchmarkRangeAndKeepsTheRest) {
  EXPECT_EQ(Server::reachableAddrs({"192.168.1.2", "198.18.0.1", "198.19.255.255", "198.20.0.1",
                                    "not-an-ip", "fe80::1"}),
            (std::vector<std::string>{"192.168.1.2", "198.20.0.1", "not-an-ip", "fe80::1"}));
}

}  // namespace
}  // namespace corvane::host
