// The port-forward multiplexer on a fake session, against real TCP services
// on the loopback interface, all on the test's own event loop. The test
// plays the client: it reads what the multiplexer sends and answers with
// the handlers, as a connection's reader would.
#include "portfwd/mux.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "conn/fake_session.h"
#include "conn/router.h"
#include "conn/services.h"
#include "conn/task_pool.h"
#include "portfwd/dial.h"
#include "protocol/json.h"
#include "protocol/message_types.h"
#include "protocol/messages.h"

namespace corvane::portfwd {
namespace {

namespace asio = boost::asio;
namespace msg = protocol::msg;
using asio::ip::tcp;
using corvane::testing::FakeSession;

constexpr auto kPatience = std::chrono::seconds(20);
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

std::string noListenerText(int port) {
  return "电脑上的 " + std::to_string(port) + " 端口连不上（没有程序在监听？）";
}

protocol::Bytes randomBytes(std::mt19937& rng, std::size_t n) {
  protocol::Bytes b(n);
  for (auto& c : b) c = static_cast<std::uint8_t>(rng());
  return b;
}

// A TCP service on the test's loop: every accepted connection is kept, and
// what it receives is recorded until the client side ends it.
struct Service {
  struct Conn {
    explicit Conn(tcp::socket s) : sock(std::move(s)) {}
    tcp::socket sock;
    protocol::Bytes received;
    bool ended = false;  // end of input, or an error
    boost::system::error_code endError;
  };

  Service(asio::io_context& ioc, const asio::ip::address& addr, bool echo)
      : ioc(ioc), acceptor(ioc, tcp::endpoint(addr, 0)), echo(echo) {
    asio::co_spawn(ioc, acceptLoop(), asio::detached);
  }
  ~Service() {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    for (auto& c : conns) c->sock.close(ignored);
  }

  int port() const { return acceptor.local_endpoint().port(); }

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      auto [ec, s] = co_await acceptor.async_accept(kUseTuple);
      if (ec) co_return;
      auto c = std::make_shared<Conn>(std::move(s));
      conns.push_back(c);
      asio::co_spawn(ioc, readLoop(c, echo), asio::detached);
    }
  }

  // An echo service writes back what it read and closes at the end of its
  // input; the others only record.
  // It outlives the Service: it holds nothing of it.
  static asio::awaitable<void> readLoop(std::shared_ptr<Conn> c, bool echo) {
    std::vector<std::uint8_t> buf(8192);
    for (;;) {
      auto [ec, n] = co_await c->sock.async_read_some(asio::buffer(buf), kUseTuple);
      if (ec) {
        c->ended = true;
        c->endError = ec;
        if (echo) {
          boost::system::error_code ignored;
          c->sock.close(ignored);
        }
        co_return;
      }
      c->received.insert(c->received.end(), buf.begin(), buf.begin() + n);
      if (echo) {
        auto [wec, wn] =
            co_await asio::async_write(c->sock, asio::buffer(buf.data(), n), kUseTuple);
        if (wec) co_return;
      }
    }
  }

  asio::io_context& ioc;
  tcp::acceptor acceptor;
  bool echo;
  std::vector<std::shared_ptr<Conn>> conns;
};

// A port where nothing listens (on either loopback address, as far as the
// test can tell): one the system just handed out and took back.
int freePort(asio::io_context& ioc) {
  tcp::acceptor a(ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return a.local_endpoint().port();
}

// What the client has heard of one stream.
struct ClientStream {
  std::optional<std::string> opened;  // the port_opened error ("" for success)
  protocol::Bytes received;
  std::optional<std::string> closed;  // the port_close error ("" for orderly)
  std::size_t credit = kWindow;       // what the client may still send
  std::int64_t acked = 0;
};

class MuxTest : public ::testing::Test {
 protected:
  MuxTest() : session_(std::make_shared<FakeSession>(ioc_)), router_(pool_) {
    svc_.pool = &pool_;
    mux_ = std::make_unique<Mux>(conn::FeatureContext{*session_, router_, svc_});
  }
  ~MuxTest() override {
    mux_->close();
    (void)runUntil([&] { return session_.use_count() == 1; });
  }

  // Runs the loop until `pred` holds; false when the patience ran out.
  bool runUntil(const std::function<bool()>& pred) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      ioc_.run_one_for(std::chrono::milliseconds(5));
      take();
    }
    return true;
  }
  // Runs every handler that is ready now, and what they made ready, until
  // nothing is left to do without waiting for the network.
  void settle() {
    while (ioc_.poll() > 0) {
    }
    take();
  }

  // Reads what the multiplexer sent since the last look; acknowledges the
  // data it consumed when autoAck_ is set.
  void take() {
    auto sent = session_->sentSince(seen_);
    seen_ += sent.size();
    for (auto& e : sent) {
      ASSERT_TRUE(e.requestId.empty()) << e.type;
      if (e.type == msg::kPortOpened) {
        auto p = protocol::FromJson<protocol::PortOpened>(e.payload);
        ASSERT_TRUE(p);
        streams_[p->stream_id].opened = p->error;
      } else if (e.type == msg::kPortData) {
        auto p = protocol::FromJson<protocol::PortData>(e.payload);
        ASSERT_TRUE(p);
        ASSERT_LE(p->data.size(), kMaxBlock);
        auto& cs = streams_[p->stream_id];
        cs.received.insert(cs.received.end(), p->data.begin(), p->data.end());
        if (autoAck_) mux_->HandleAck(p->stream_id, static_cast<std::int64_t>(p->data.size()));
      } else if (e.type == msg::kPortAck) {
        auto p = protocol::FromJson<protocol::PortAck>(e.payload);
        ASSERT_TRUE(p);
        auto& cs = streams_[p->stream_id];
        cs.acked += p->bytes;
        cs.credit += static_cast<std::size_t>(p->bytes);
        ASSERT_LE(cs.credit, kWindow);
      } else if (e.type == msg::kPortClose) {
        auto p = protocol::FromJson<protocol::PortClose>(e.payload);
        ASSERT_TRUE(p);
        ASSERT_FALSE(streams_[p->stream_id].closed) << "second port_close of " << p->stream_id;
        streams_[p->stream_id].closed = p->error;
      } else {
        ADD_FAILURE() << "unexpected " << e.type;
      }
    }
  }

  // Opens `id` to `port` and waits for the answer; answers its error.
  std::string open(const std::string& id, std::int64_t port) {
    streams_[id] = {};
    mux_->HandleOpen(id, port);
    EXPECT_TRUE(runUntil([&] { return streams_[id].opened.has_value(); })) << id;
    return streams_[id].opened.value_or("(no answer)");
  }

  // Sends `data` as the client would: blocks of at most 16 KiB, each within
  // the credit the host returned.
  bool sendAll(const std::string& id, const protocol::Bytes& data) {
    std::size_t at = 0;
    while (at < data.size()) {
      auto& cs = streams_[id];
      if (!runUntil([&] { return cs.credit > 0 || cs.closed; }) || cs.closed) return false;
      const std::size_t n = std::min({kMaxBlock, cs.credit, data.size() - at});
      cs.credit -= n;
      mux_->HandleData(id, protocol::Bytes(data.begin() + at, data.begin() + at + n));
      at += n;
    }
    return true;
  }

  // The service side of the `index`-th connection that `svc` accepted.
  std::shared_ptr<Service::Conn> accepted(Service& svc, std::size_t index) {
    EXPECT_TRUE(runUntil([&] { return svc.conns.size() > index; }));
    return svc.conns.size() > index ? svc.conns[index] : nullptr;
  }

  asio::io_context ioc_;
  conn::TaskPool pool_{1};
  conn::Services svc_;
  std::shared_ptr<FakeSession> session_;
  conn::Router router_;
  std::unique_ptr<Mux> mux_;
  std::size_t seen_ = 0;
  bool autoAck_ = true;
  std::map<std::string, ClientStream> streams_;
};

TEST_F(MuxTest, RefusedOpensAnswerWithTheirText) {
  const int closedPort = freePort(ioc_);
  struct Case {
    std::int64_t port;
    std::string want;
  };
  const Case cases[] = {
      {0, "端口 0 不对"},
      {70000, "端口 70000 不对"},
      {-1, "端口 -1 不对"},
      {65536, "端口 65536 不对"},
      {closedPort, noListenerText(closedPort)},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "s" + std::to_string(n++);
    EXPECT_EQ(open(id, c.port), c.want) << c.port;
    EXPECT_FALSE(mux_->state(id)) << "a refused stream stays registered";
  }
  EXPECT_EQ(mux_->streamCount(), 0u);
}

TEST_F(MuxTest, StreamIDsOutsideOneToSixtyFourBytesGetNoAnswer) {
  Service echo(ioc_, asio::ip::address_v4::loopback(), true);
  mux_->HandleOpen("", echo.port());
  mux_->HandleOpen(std::string(65, 'x'), echo.port());
  EXPECT_EQ(open(std::string(64, 'y'), echo.port()), "");
  settle();
  EXPECT_EQ(streams_.size(), 1u);
  EXPECT_EQ(echo.conns.size(), 1u) << "an ignored open dialled anyway";

  EXPECT_EQ(open("dup", echo.port()), "");
  EXPECT_EQ(open("dup", echo.port()), AlreadyOpenText("dup"));
  EXPECT_TRUE(mux_->state("dup")) << "the refused duplicate closed the open stream";
  EXPECT_EQ(mux_->streamCount(), 2u);
}

TEST_F(MuxTest, AServiceOnlyOnIPv6LoopbackIsReached) {
  boost::system::error_code ec;
  Service v6(ioc_, asio::ip::address_v6::loopback(), true);
  ASSERT_EQ(open("six", v6.port()), "");
  ASSERT_TRUE(sendAll("six", {'h', 'i'}));
  ASSERT_TRUE(runUntil([&] { return streams_["six"].received.size() == 2; }));
}

TEST_F(MuxTest, SixtyFourStreamsEchoByteForByteAndTheSixtyFifthIsRefused) {
  Service echo(ioc_, asio::ip::address_v4::loopback(), true);
  std::mt19937 rng(42);
  std::map<std::string, protocol::Bytes> sent;
  for (std::size_t i = 0; i < kMaxStreams; ++i) {
    const std::string id = "stream-" + std::to_string(i);
    ASSERT_EQ(open(id, echo.port()), "") << id;
    sent[id] = randomBytes(rng, std::uniform_int_distribution<std::size_t>(0, 300000)(rng));
  }
  EXPECT_EQ(open("one-too-many", echo.port()), kTooManyConnections);
  EXPECT_EQ(mux_->streamCount(), kMaxStreams);

  // All streams at once: a block each in turn, within each one's credit.
  std::map<std::string, std::size_t> at;
  const auto until = std::chrono::steady_clock::now() + kPatience;
  bool pending = true;
  while (pending) {
    pending = false;
    for (auto& [id, data] : sent) {
      auto& cs = streams_[id];
      std::size_t& pos = at[id];
      if (pos == data.size()) continue;
      pending = true;
      const std::size_t n = std::min({kMaxBlock, cs.credit, data.size() - pos});
      if (n == 0) continue;
      cs.credit -= n;
      mux_->HandleData(id, protocol::Bytes(data.begin() + pos, data.begin() + pos + n));
      pos += n;
      if (pos == data.size()) mux_->HandleClose(id, "");
    }
    if (ioc_.poll() == 0) ioc_.run_one_for(std::chrono::milliseconds(5));
    take();
    for (const auto& [id, data] : sent) ASSERT_FALSE(streams_[id].closed && at[id] < data.size());
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the streams stalled";
  }
  for (auto& [id, data] : sent) {
    if (data.empty()) mux_->HandleClose(id, "");
  }
  ASSERT_TRUE(runUntil([&] {
    for (const auto& [id, data] : sent)
      if (!streams_[id].closed) return false;
    return true;
  }));
  for (const auto& [id, data] : sent) {
    const auto& cs = streams_[id];
    EXPECT_EQ(cs.closed, "") << id;
    EXPECT_EQ(cs.received.size(), data.size()) << id;
    EXPECT_TRUE(cs.received == data) << id << ": the echo differs";
    EXPECT_EQ(cs.acked, static_cast<std::int64_t>(data.size())) << id;
  }
  EXPECT_EQ(mux_->streamCount(), 0u);
  // The ids are free again.
  EXPECT_EQ(open("stream-7", echo.port()), "");
}

TEST_F(MuxTest, HostSendsNoMoreThanTheClientsCredit) {
  autoAck_ = false;
  Service svc(ioc_, asio::ip::address_v4::loopback(), false);
  ASSERT_EQ(open("big", svc.port()), "");
  auto conn = accepted(svc, 0);
  ASSERT_TRUE(conn);
  std::mt19937 rng(7);
  const protocol::Bytes big = randomBytes(rng, 1 << 20);
  bool written = false;
  asio::async_write(conn->sock, asio::buffer(big),
                    [&](boost::system::error_code, std::size_t) { written = true; });
  auto& cs = streams_["big"];
  ASSERT_TRUE(runUntil([&] { return cs.received.size() == kWindow; }));
  settle();
  EXPECT_EQ(cs.received.size(), kWindow) << "sent beyond the credit";
  EXPECT_EQ(mux_->state("big")->credit, 0u);

  // Acknowledgements of nothing or less change nothing.
  mux_->HandleAck("big", 0);
  mux_->HandleAck("big", -5);
  settle();
  EXPECT_EQ(cs.received.size(), kWindow);
  EXPECT_EQ(mux_->state("big")->credit, 0u);

  // Credit comes back as far as it is returned, never beyond the window.
  mux_->HandleAck("big", 100000);
  ASSERT_TRUE(runUntil([&] { return cs.received.size() == kWindow + 100000; }));
  settle();
  EXPECT_EQ(cs.received.size(), kWindow + 100000);
  EXPECT_EQ(mux_->state("big")->credit, 0u);
  mux_->HandleAck("big", 1 << 30);
  EXPECT_EQ(mux_->state("big")->credit, kWindow);

  autoAck_ = true;
  ASSERT_TRUE(runUntil([&] { return cs.received.size() == big.size() && written; }));
  EXPECT_TRUE(cs.received == big);
}

TEST_F(MuxTest, ClientDataBeyondTheWindowClosesOnlyThatStream) {
  Service svc(ioc_, asio::ip::address_v4::loopback(), false);
  ASSERT_EQ(open("greedy", svc.port()), "");
  ASSERT_EQ(open("oversized", svc.port()), "");
  ASSERT_EQ(open("bystander", svc.port()), "");

  // The blocks come faster than the service side is written: the queue
  // may hold the whole window, and not one byte more.
  for (int i = 0; i < 16; ++i) {
    mux_->HandleData("greedy", protocol::Bytes(kMaxBlock, 'g'));
    ASSERT_LE(mux_->state("greedy")->queued, kWindow);
  }
  EXPECT_EQ(mux_->state("greedy")->queued, kWindow);
  mux_->HandleData("greedy", protocol::Bytes(1, 'g'));
  EXPECT_FALSE(mux_->state("greedy"));

  mux_->HandleData("oversized", protocol::Bytes(kMaxBlock + 1, 'o'));
  EXPECT_FALSE(mux_->state("oversized"));

  ASSERT_TRUE(runUntil([&] { return streams_["greedy"].closed && streams_["oversized"].closed; }));
  EXPECT_EQ(streams_["greedy"].closed, kFlowControlViolated);
  EXPECT_EQ(streams_["oversized"].closed, kFlowControlViolated);
  ASSERT_TRUE(sendAll("bystander", {'o', 'k'}));
  auto by = accepted(svc, 2);
  ASSERT_TRUE(runUntil([&] { return by->received.size() == 2; }));
  EXPECT_FALSE(streams_["bystander"].closed);
}

TEST_F(MuxTest, TheServiceEndingItsSideIsReported) {
  struct Case {
    std::string name;
    bool reset;  // an abortive close instead of an orderly one
  };
  const Case cases[] = {{"orderly", false}, {"reset", true}};
  Service svc(ioc_, asio::ip::address_v4::loopback(), false);
  std::size_t index = 0;
  for (const auto& c : cases) {
    ASSERT_EQ(open(c.name, svc.port()), "");
    auto conn = accepted(svc, index++);
    ASSERT_TRUE(conn);
    asio::write(conn->sock, asio::buffer(std::string("bye")));
    ASSERT_TRUE(runUntil([&] { return streams_[c.name].received.size() == 3; }));
    if (c.reset) conn->sock.set_option(asio::socket_base::linger(true, 0));
    conn->sock.close();
    ASSERT_TRUE(runUntil([&] { return streams_[c.name].closed.has_value(); })) << c.name;
    if (c.reset) {
      EXPECT_NE(streams_[c.name].closed, "") << "a reset reads as an orderly end";
    } else {
      EXPECT_EQ(streams_[c.name].closed, "");
    }
    EXPECT_FALSE(mux_->state(c.name));
  }
}

TEST_F(MuxTest, AnOrderlyClientEndDeliversWhatWasSentAndTheAnswerStillComes) {
  Service svc(ioc_, asio::ip::address_v4::loopback(), false);
  ASSERT_EQ(open("req", svc.port()), "");
  auto conn = accepted(svc, 0);
  const protocol::Bytes request(40000, 'q');
  ASSERT_TRUE(sendAll("req", request));
  mux_->HandleClose("req", "");
  ASSERT_TRUE(runUntil([&] { return conn->ended; }));
  EXPECT_EQ(conn->endError, asio::error::eof) << conn->endError.message();
  EXPECT_TRUE(conn->received == request);
  EXPECT_TRUE(mux_->state("req")->eof);
  EXPECT_FALSE(streams_["req"].closed);

  // The service answers after the end of its input, then closes.
  asio::write(conn->sock, asio::buffer(std::string("answer")));
  conn->sock.close();
  ASSERT_TRUE(runUntil([&] { return streams_["req"].closed.has_value(); }));
  EXPECT_EQ(std::string(streams_["req"].received.begin(), streams_["req"].received.end()),
            "answer");
  EXPECT_EQ(streams_["req"].closed, "");
}

TEST_F(MuxTest, AClientCloseWithErrorEndsTheStreamAtOnceWithoutNotice) {
  Service svc(ioc_, asio::ip::address_v4::loopback(), false);
  ASSERT_EQ(open("abort", svc.port()), "");
  auto conn = accepted(svc, 0);
  mux_->HandleClose("abort", "cancelled");
  EXPECT_FALSE(mux_->state("abort"));
  ASSERT_TRUE(runUntil([&] { return conn->ended; }));
  settle();
  EXPECT_FALSE(streams_["abort"].closed) << "a port_close came back";
}

TEST_F(MuxTest, ClosingTheConnectionClosesEveryStream) {
  Service svc(ioc_, asio::ip::address_v4::loopback(), false);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(open("c" + std::to_string(i), svc.port()), "");
  mux_->close();
  ASSERT_TRUE(runUntil([&] {
    for (auto& c : svc.conns)
      if (!c->ended) return false;
    return svc.conns.size() == 5;
  }));
  EXPECT_EQ(mux_->streamCount(), 0u);
  EXPECT_EQ(open("late", svc.port()), kConnectionClosed);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(streams_["c" + std::to_string(i)].closed);
}

// Hostile or broken input through the connection's handler table: nothing
// crashes, nothing is answered, and the open stream is untouched.
TEST_F(MuxTest, BadInputIsIgnored) {
  Service svc(ioc_, asio::ip::address_v4::loopback(), false);
  ASSERT_EQ(open("ok", svc.port()), "");
  auto conn = accepted(svc, 0);
  struct Case {
    std::string type;
    std::string payload;
  };
  const Case cases[] = {
      {msg::kPortOpen, R"({"stream_id":"x"})"},  // no port: port 0
      {msg::kPortOpen, R"({"stream_id":"x","port":"22"})"},
      {msg::kPortOpen, R"({"stream_id":5,"port":22})"},
      {msg::kPortOpen, R"([1,2])"},
      {msg::kPortOpen, R"({"port":22})"},
      {msg::kPortOpen, R"({"stream_id":"x","port":1.5})"},
      {msg::kPortOpen, R"({"stream_id":"x","port":99999999999999999999})"},
      {msg::kPortData, R"({"stream_id":"ok","data":"not base64!"})"},
      {msg::kPortData, R"({"stream_id":"ok","data":12})"},
      {msg::kPortData, R"({"data":"aGk="})"},
      {msg::kPortData, R"({"stream_id":"nobody","data":"aGk="})"},
      {msg::kPortData, R"("just a string")"},
      {msg::kPortData, R"(null)"},
      {msg::kPortAck, R"({"stream_id":"ok","bytes":"5"})"},
      {msg::kPortAck, R"({"stream_id":"ok","bytes":-9223372036854775808})"},
      {msg::kPortAck, R"({"stream_id":"nobody","bytes":5})"},
      {msg::kPortClose, R"({"stream_id":"nobody"})"},
      {msg::kPortClose, R"({"stream_id":"ok","error":7})"},
      {msg::kPortClose, R"({})"},
  };
  for (const auto& c : cases) {
    protocol::Envelope env{c.type, "", protocol::RawJson{c.payload}};
    bool done = false;
    asio::co_spawn(
        ioc_,
        [&]() -> asio::awaitable<void> {
          co_await router_.dispatch(*session_, env);
          done = true;
        },
        asio::detached);
    ASSERT_TRUE(runUntil([&] { return done; })) << c.payload;
  }
  // The one valid open among them (no port: 0) is answered with its error.
  ASSERT_TRUE(runUntil([&] { return streams_["x"].opened.has_value(); }));
  EXPECT_EQ(streams_["x"].opened, "端口 0 不对");
  settle();
  EXPECT_EQ(streams_.size(), 2u);
  ASSERT_TRUE(mux_->state("ok"));
  EXPECT_EQ(mux_->state("ok")->credit, kWindow);
  EXPECT_EQ(mux_->state("ok")->queued, 0u);
  EXPECT_FALSE(streams_["ok"].closed);
  EXPECT_TRUE(conn->received.empty());

  // And the stream still works through the same table.
  streams_["ok"].credit -= 2;
  protocol::Envelope data{
      msg::kPortData, "",
      protocol::RawJson{protocol::ToJson(protocol::PortData{"ok", {'h', 'i'}})}};
  asio::co_spawn(
      ioc_, [&]() -> asio::awaitable<void> { co_await router_.dispatch(*session_, data); },
      asio::detached);
  ASSERT_TRUE(runUntil([&] { return conn->received.size() == 2; }));
}

TEST(AlreadyOpenTest, QuotesTheID) {
  EXPECT_EQ(AlreadyOpenText("a\"b\n"), R"(port forwarding: stream "a\"b\n" already open)");
}

}  // namespace
}  // namespace corvane::portfwd
