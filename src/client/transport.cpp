#include "client/transport.h"

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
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
    // A client masks what it sends, through this buffer: the default 4 KiB
    // cut a 22 KiB envelope (a block of port or file data) into six writes.
    ws_.write_buffer_bytes(128u << 10);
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
    if (!reading_) {
      ws_.write(asio::buffer(bytes.data(), bytes.size()), ec);
    } else {
      // A read is under way: the write goes beside it, on the same loop.
      bool done = false;
      ws_.async_write(asio::buffer(bytes.data(), bytes.size()),
                      [&](boost::system::error_code e, std::size_t) {
                        ec = e;
                        done = true;
                      });
      ioc_.restart();
      while (!done && ioc_.run_one() > 0) {
      }
    }
    if (ec) return Fail("write: " + ec.message());
    return {};
  }

  Result<Frame> ReadFrame(std::chrono::milliseconds timeout) override {
    if (broken_) return Fail("connection closed");
    startRead();
    run(timeout, [&] { return readDone_; });
    if (!readDone_) {
      broken_ = true;
      beast::get_lowest_layer(ws_).close();
      ioc_.restart();
      ioc_.run();
      reading_ = false;
      return Fail("read: timed out");
    }
    return takeRead();
  }

  Result<std::optional<Frame>> ReadFrameOrFds(std::span<const int> fds, std::vector<int>& readable,
                                              std::chrono::milliseconds timeout) override {
    if (broken_) return Fail("connection closed");
    startRead();
    // The watchers borrow the caller's descriptors and give them back
    // (release, never close) before this returns.
    std::vector<std::unique_ptr<asio::posix::stream_descriptor>> watch;
    std::vector<char> ready(fds.size(), 0);
    std::size_t pending = 0;
    boost::system::error_code ec;
    auto giveBack = [&] {
      // Descriptors that are ready as well as the message are reported too:
      // one non-blocking turn of the reactor completes their waits first.
      ioc_.restart();
      ioc_.poll();
      for (auto& sd : watch) sd->cancel(ec);
      ioc_.restart();
      while (pending > 0 && ioc_.run_one() > 0) {
      }
      for (auto& sd : watch) (void)sd->release();
    };
    for (std::size_t i = 0; i < fds.size(); ++i) {
      auto sd = std::make_unique<asio::posix::stream_descriptor>(ioc_);
      sd->assign(fds[i], ec);
      if (ec == boost::system::errc::operation_not_permitted) {
        ready[i] = 1;  // a regular file cannot be polled and is always readable
        continue;
      }
      if (ec) {
        giveBack();
        return Fail("watch descriptor: " + ec.message());
      }
      ++pending;
      sd->async_wait(asio::posix::stream_descriptor::wait_read,
                     [&, i](boost::system::error_code e) {
                       --pending;
                       if (!e) ready[i] = 1;
                     });
      watch.push_back(std::move(sd));
    }
    auto anyReady = [&] {
      return readDone_ || std::find(ready.begin(), ready.end(), 1) != ready.end();
    };
    run(timeout, anyReady);
    giveBack();
    for (std::size_t i = 0; i < fds.size(); ++i)
      if (ready[i]) readable.push_back(fds[i]);
    if (!readDone_) return std::optional<Frame>{};
    auto f = takeRead();
    if (!f) return std::unexpected(f.error());
    return std::optional<Frame>{std::move(*f)};
  }

 private:
  // At most one read is under way; it may outlive the call that started it.
  void startRead() {
    if (reading_) return;
    reading_ = true;
    readDone_ = false;
    rbuf_.clear();
    ws_.async_read(rbuf_, [this](boost::system::error_code e, std::size_t) {
      readEc_ = e;
      readDone_ = true;
    });
  }

  Result<Frame> takeRead() {
    reading_ = false;
    readDone_ = false;
    if (readEc_) {
      broken_ = true;
      return Fail("read: " + readEc_.message());
    }
    return Frame{ws_.got_text(), beast::buffers_to_string(rbuf_.data())};
  }

  template <class Done>
  void run(std::chrono::milliseconds timeout, Done done) {
    ioc_.restart();
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < until) {
      ioc_.run_one_until(until);
    }
  }
  void run(std::chrono::milliseconds timeout, bool& done) {
    run(timeout, [&] { return done; });
  }

  asio::io_context ioc_;
  beast::websocket::stream<beast::tcp_stream> ws_;
  bool broken_ = false;
  beast::flat_buffer rbuf_;
  bool reading_ = false;
  bool readDone_ = false;
  boost::system::error_code readEc_;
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
