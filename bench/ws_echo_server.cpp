/*
 * Accepts WebSocket connections on a loopback port and sends each message back in the form it
 * came. Start opens the listener, queues the accept loop and only then launches the threads that
 * run the io_context; the loop gives each connection its own echo coroutine, which ends at its
 * first error. Impl holds the state they share.
 */
#include "ws_echo_server.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <thread>
#include <vector>

namespace corvane::bench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

asio::awaitable<void> echo(tcp::socket sock) {
  boost::system::error_code ec;
  sock.set_option(tcp::no_delay(true), ec);
  websocket::stream<beast::tcp_stream> ws(std::move(sock));
  auto [aec] = co_await ws.async_accept(kUseTuple);
  if (aec) co_return;
  beast::flat_buffer buf;
  for (;;) {
    auto [rec, n] = co_await ws.async_read(buf, kUseTuple);
    if (rec) co_return;
    ws.text(ws.got_text());
    auto [wec, m] = co_await ws.async_write(buf.data(), kUseTuple);
    if (wec) co_return;
    // Reads append to the buffer, so without this the next echo would start with the message just
    // sent.
    buf.consume(buf.size());
  }
}

asio::awaitable<void> acceptLoop(tcp::acceptor& acc) {
  for (;;) {
    auto [ec, sock] = co_await acc.async_accept(asio::make_strand(acc.get_executor()), kUseTuple);
    if (ec) co_return;
    auto exec = sock.get_executor();
    asio::co_spawn(exec, echo(std::move(sock)), asio::detached);
  }
}

}  // namespace

struct WsEchoServer::Impl {
  explicit Impl(int threads) : ioc(threads) {}
  asio::io_context ioc;
  tcp::acceptor acc{ioc};
  std::vector<std::thread> threads;
};

WsEchoServer::WsEchoServer(int threads) : impl_(std::make_unique<Impl>(threads)) {}

WsEchoServer::~WsEchoServer() {
  // A pending accept keeps run() from returning, so the joins need stop() first.
  impl_->ioc.stop();
  for (auto& t : impl_->threads) t.join();
}

Result<std::unique_ptr<WsEchoServer>> WsEchoServer::Start(int threads) {
  std::unique_ptr<WsEchoServer> s(new WsEchoServer(std::max(1, threads)));
  auto& acc = s->impl_->acc;
  boost::system::error_code ec;
  acc.open(tcp::v4(), ec);
  // Port 0 lets the system pick a free port, which local_endpoint() gives once the socket is
  // bound.
  if (!ec) acc.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail("echo server: " + ec.message());
  s->port_ = acc.local_endpoint().port();
  // Queued before any thread starts: run() returns at once when the context has no work.
  asio::co_spawn(s->impl_->ioc, acceptLoop(acc), asio::detached);
  for (int i = 0; i < std::max(1, threads); ++i)
    s->impl_->threads.emplace_back([impl = s->impl_.get()] { impl->ioc.run(); });
  return s;
}

}  // namespace corvane::bench
