// Port forwarding through the real corvaned and the real corvane-client
// "forward": local programs connect to the client's port and reach services
// on the host's loopback, and a connection forwarded to the host's own port
// is trusted no more than any other.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/session.h"
#include "e2e/device_options.h"
#include "e2e/host_process.h"
#include "e2e/raw_socket.h"

namespace corvane {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using testing::DeviceOptions;
using testing::FreshDir;
using testing::HostProcess;

constexpr const char* kPin = "AB2C3D4E";
constexpr auto kPatience = std::chrono::seconds(20);

// An echo service on 127.0.0.1 on a thread of its own: it writes back what
// it reads and closes at the end of its input.
class EchoService {
 public:
  EchoService() : acceptor_(ioc_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    asio::co_spawn(ioc_, accept(), asio::detached);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~EchoService() {
    ioc_.stop();
    thread_.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }
  int accepted() const { return accepted_.load(); }

 private:
  asio::awaitable<void> accept() {
    for (;;) {
      auto [ec, s] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      ++accepted_;
      asio::co_spawn(ioc_, echo(std::move(s)), asio::detached);
    }
  }
  static asio::awaitable<void> echo(tcp::socket s) {
    std::vector<std::uint8_t> buf(65536);
    for (;;) {
      auto [ec, n] =
          co_await s.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      auto [wec, wn] = co_await asio::async_write(s, asio::buffer(buf.data(), n),
                                                  asio::as_tuple(asio::use_awaitable));
      if (wec) co_return;
    }
  }

  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<int> accepted_{0};
};

// corvane-client forward, with the local port it reported.
class ForwardProcess {
 public:
  ForwardProcess(int hostPort, const std::filesystem::path& dir, int remotePort,
                 const std::string& pin = kPin) {
    std::vector<std::string> args = {CORVANE_BIN_DIR "/corvane-client", "-config-dir",
                                     dir.string()};
    if (!pin.empty()) args.insert(args.end(), {"-pin", pin});
    args.insert(args.end(), {"127.0.0.1:" + std::to_string(hostPort), "forward",
                             "0:" + std::to_string(remotePort)});
    errPath_ = dir.string() + ".forward.stderr";
    const testing::Spawned spawned = testing::SpawnPiped(std::move(args), errPath_);
    pid_ = spawned.pid;
    out_ = spawned.out;
    if (out_ < 0) return;
    // "forwarding 127.0.0.1:PORT to port N of HOST"
    std::string line;
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd p{.fd = out_, .events = POLLIN, .revents = 0};
      if (poll(&p, 1, 1000) <= 0) continue;
      char buf[256];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    if (auto at = line.find("127.0.0.1:"); at != std::string::npos) {
      localPort = std::atoi(line.c_str() + at + 10);
    }
  }
  ~ForwardProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  // Sends `sig` and answers the exit status (-1 after a signal).
  int Stop(int sig) {
    if (pid_ <= 0) return -1;
    kill(pid_, sig);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Stderr() const { return testing::ReadWholeFile(errPath_); }

  int localPort = 0;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string errPath_;
};

int connectLocal(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{.tv_sec = 20, .tv_usec = 0};  // a hung forward fails the test instead of hanging it
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends `data`, ends the sending side and reads until the other side ends;
// answers what came back (the read ends early on an error or a time-out).
std::string roundTrip(int port, const std::string& data) {
  const int fd = connectLocal(port);
  if (fd < 0) return "(no connection)";
  std::thread writer([&] {
    std::size_t at = 0;
    while (at < data.size()) {
      const ssize_t n = send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    shutdown(fd, SHUT_WR);
  });
  std::string back;
  char buf[65536];
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    back.append(buf, static_cast<std::size_t>(n));
  }
  writer.join();
  close(fd);
  return back;
}

// One GET of /api/v1/info from `source` to `port`: the whole answer.
std::string getInfo(const std::string& source, int port) {
  testing::RawSocket s = testing::ConnectFrom(source, port);
  if (!s ||
      !s.SendAll("GET /api/v1/info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")) {
    return {};
  }
  return s.ReadUntil([](const std::string&) { return false; }, kPatience);
}

struct Dirs {
  std::filesystem::path host = FreshDir("pf-host");
  std::filesystem::path phone = FreshDir("pf-phone");
  std::filesystem::path stranger = FreshDir("pf-stranger");
  ~Dirs() {
    for (const auto& d : {host, phone, stranger}) {
      std::filesystem::remove_all(d);
      std::filesystem::remove(d.string() + ".stderr");
      std::filesystem::remove(d.string() + ".forward.stderr");
    }
  }
};

TEST(PortForwardE2E, ConnectionsEchoWholeThroughTheClientAndEndOnInterrupt) {
  Dirs d;
  HostProcess h(d.host, {"-pin", kPin});
  ASSERT_GT(h.port(), 0) << h.banner_failure();
  EchoService echo;
  ForwardProcess fwd(h.port(), d.phone, echo.port());
  ASSERT_GT(fwd.localPort, 0) << fwd.Stderr();

  // Several at once, each ending its side first: the echo still comes back
  // whole after the end of its input.
  std::mt19937 rng(11);
  constexpr int kConns = 8;
  std::vector<std::string> sent(kConns), back(kConns);
  for (auto& s : sent) {
    s.resize(std::uniform_int_distribution<std::size_t>(1, 1 << 20)(rng));
    for (auto& c : s) c = static_cast<char>(rng());
  }
  {
    std::vector<std::thread> ts;
    for (int i = 0; i < kConns; ++i) {
      ts.emplace_back([&, i] { back[i] = roundTrip(fwd.localPort, sent[i]); });
    }
    for (auto& t : ts) t.join();
  }
  for (int i = 0; i < kConns; ++i) {
    EXPECT_EQ(back[i].size(), sent[i].size()) << i;
    EXPECT_TRUE(back[i] == sent[i]) << "connection " << i << " came back different";
  }

  // An open connection ends with the client, which ends cleanly.
  const int open = connectLocal(fwd.localPort);
  ASSERT_GE(open, 0);
  ASSERT_EQ(send(open, "x", 1, MSG_NOSIGNAL), 1);
  char c = 0;
  ASSERT_EQ(recv(open, &c, 1, 0), 1);
  EXPECT_EQ(fwd.Stop(SIGINT), 0) << fwd.Stderr();
  EXPECT_LE(recv(open, &c, 1, 0), 0) << "the local connection outlived the client";
  close(open);
}

TEST(PortForwardE2E, APortWithoutListenerIsReportedAndTheLocalConnectionEnds) {
  Dirs d;
  HostProcess h(d.host, {"-pin", kPin});
  ASSERT_GT(h.port(), 0) << h.banner_failure();
  int closedPort = 0;
  {
    EchoService gone;
    closedPort = gone.port();
  }
  ForwardProcess fwd(h.port(), d.phone, closedPort);
  ASSERT_GT(fwd.localPort, 0) << fwd.Stderr();
  EXPECT_EQ(roundTrip(fwd.localPort, "hello"), "");
  EXPECT_EQ(fwd.Stop(SIGTERM), 0);
  EXPECT_THAT(fwd.Stderr(), ::testing::HasSubstr("电脑上的 " + std::to_string(closedPort) +
                                                 " 端口连不上（没有程序在监听？）"));
}

// A connection forwarded to the host's own port arrives from the host's
// loopback address: it must get what any other connection gets, and no
// more. The host here lets in only devices it already trusts.
TEST(PortForwardE2E, AForwardedConnectionToTheHostIsTrustedNoMore) {
  Dirs d;
  {
    // The phone pairs once with a fixed code; the host then runs without one.
    HostProcess first(d.host, {"-pin", kPin});
    ASSERT_GT(first.port(), 0) << first.banner_failure();
    ASSERT_TRUE(client::Session::Connect(DeviceOptions(first.port(), d.phone, kPin)));
  }
  HostProcess h(d.host);
  ASSERT_GT(h.port(), 0) << h.banner_failure();
  ForwardProcess fwd(h.port(), d.phone, h.port(), "");
  ASSERT_GT(fwd.localPort, 0) << fwd.Stderr();

  struct Way {
    std::string name;
    int port;
    std::string source;  // the address the stranger connects from
  };
  const Way ways[] = {
      {"direct from another address", h.port(), "127.0.0.2"},
      {"through the forward", fwd.localPort, ""},
  };
  std::vector<client::Refusal> refusals;
  for (const auto& w : ways) {
    for (const std::string pin : {"", "ZZZZ-ZZZZ"}) {
      auto o = DeviceOptions(w.port, d.stranger, pin);
      o.localAddress = w.source;
      client::Refusal why;
      auto s = client::Session::Connect(o, &why);
      EXPECT_FALSE(s) << w.name << " let a stranger in (code \"" << pin << "\")";
      EXPECT_EQ(why.code, "auth_failed") << w.name << ": " << why.message;
      refusals.push_back(why);
    }
  }
  EXPECT_EQ(refusals[0].message, refusals[2].message);
  EXPECT_EQ(refusals[1].message, refusals[3].message);

  // The unauthenticated description is the same either way.
  const std::string direct = getInfo("127.0.0.2", h.port());
  const std::string forwarded = getInfo("127.0.0.1", fwd.localPort);
  ASSERT_EQ(testing::HttpStatus(direct), 200) << direct;
  ASSERT_EQ(testing::HttpStatus(forwarded), 200) << forwarded;
  EXPECT_EQ(direct.substr(direct.find("\r\n\r\n")), forwarded.substr(forwarded.find("\r\n\r\n")));
  EXPECT_EQ(fwd.Stop(SIGTERM), 0) << fwd.Stderr();
}

}  // namespace
}  // namespace corvane
