#include "client/transport.h"

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace corvane::client {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

class WsTransport final : public Transport {
 public:
  WsTransport() : ws_(ioc_) {}

  Result<> open(const std::string& host, int port, std::chrono::milliseconds timeout,
                const std::string& localAddress) {
    boost::system::error_code ec;
    asio::ip::tcp::resolver res(ioc_);
    auto eps = res.resolve(host, std::to_string(port), ec);
    if (ec) return Fail("resolve " + host + ": " + ec.message());
    auto& tcp = beast::get_lowest_layer(ws_);
    tcp.expires_after(timeout);
    bool done = false;
    if (localAddress.empty()) {
      tcp.async_connect(eps, [&](boost::system::error_code e, auto) {
        ec = e;
        done = true;
      });
    } else {
      // Connecting to a range reopens the socket for each endpoint, which
      // would drop the binding: one endpoint of the bound family instead.
      auto local = asio::ip::make_address(localAddress, ec);
      if (ec) return Fail("local address " + localAddress + ": " + ec.message());
      auto it = std::find_if(eps.begin(), eps.end(), [&](const auto& e) {
        return e.endpoint().address().is_v4() == local.is_v4();
      });
      if (it == eps.end()) return Fail("no address of " + host + " matches " + localAddress);
      auto& sock = tcp.socket();
      sock.open(it->endpoint().protocol(), ec);
      if (!ec) sock.bind(asio::ip::tcp::endpoint(local, 0), ec);
      if (ec) return Fail("bind " + localAddress + ": " + ec.message());
      tcp.async_connect(it->endpoint(), [&](boost::system::error_code e) {
        ec = e;
        done = true;
      });
    }
    run(timeout, done);
    if (!done || ec)
      return Fail("dial " + host + ":" + std::to_string(port) + ": " +
                  (done ? ec.message() : "timed out"));
    tcp.expires_never();
    // Messages are written whole: waiting to coalesce them only adds a delayed ACK.
    tcp.socket().set_option(asio::ip::tcp::no_delay(true), ec);
    ws_.read_message_max(256u << 20);
    done = false;
    ws_.async_handshake(host + ":" + std::to_string(port), "/ws", [&](boost::system::error_code e) {
      ec = e;
      done = true;
    });
    run(timeout, done);
    if (!done || ec) return Fail("websocket handshake: " + (done ? ec.message() : "timed out"));
    return {};
  }

  Result<> Write(std::string_view bytes, bool text) override {
    ws_.text(text);
    boost::system::error_code ec;
    ws_.write(asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec) return Fail("write: " + ec.message());
    return {};
  }

  Result<Frame> ReadFrame(std::chrono::milliseconds timeout) override {
    if (broken_) return Fail("connection closed");
    beast::flat_buffer buf;
    boost::system::error_code ec;
    bool done = false;
    ws_.async_read(buf, [&](boost::system::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    run(timeout, done);
    if (!done) {
      broken_ = true;
      beast::get_lowest_layer(ws_).close();
      ioc_.restart();
      ioc_.run();
      return Fail("read: timed out");
    }
    if (ec) {
      broken_ = true;
      return Fail("read: " + ec.message());
    }
    return Frame{ws_.got_text(), beast::buffers_to_string(buf.data())};
  }

 private:
  void run(std::chrono::milliseconds timeout, bool& done) {
    ioc_.restart();
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!done && std::chrono::steady_clock::now() < until) {
      ioc_.run_one_until(until);
    }
  }

  asio::io_context ioc_;
  beast::websocket::stream<beast::tcp_stream> ws_;
  bool broken_ = false;
};

}  // namespace

Result<std::unique_ptr<Transport>> Transport::Dial(const std::string& host, int port,
                                                   std::chrono::milliseconds timeout,
                                                   const std::string& localAddress) {
  auto t = std::make_unique<WsTransport>();
  if (auto r = t->open(host, port, timeout, localAddress); !r) return std::unexpected(r.error());
  return std::unique_ptr<Transport>(std::move(t));
}

}  // namespace corvane::client
