// A scriptable account service on loopback for tests: HTTP (or HTTPS with a
// given server context) on 127.0.0.1, one request per connection, answered
// by a handler that the test sets. It records every request it read.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::testing {

struct ServiceRequest {
  std::string method;
  std::string target;
  std::string contentType;
  std::string authorization;
  bool hasContentLength = false;
  std::string body;
};

struct ServiceReply {
  enum class Mode {
    kAnswer,  // send status and body
    kHang,    // read the request and never answer (until the service stops)
    kDrop,    // close the connection without an answer
    kRaw,     // write `body` as the whole answer, bytes as they are, then close
  };
  int status = 200;
  std::string body;
  Mode mode = Mode::kAnswer;
};

inline ServiceReply Json(int status, std::string body) { return {status, std::move(body)}; }
inline ServiceReply Hang() { return {0, {}, ServiceReply::Mode::kHang}; }
inline ServiceReply Drop() { return {0, {}, ServiceReply::Mode::kDrop}; }
inline ServiceReply Raw(std::string bytes) {
  return {0, std::move(bytes), ServiceReply::Mode::kRaw};
}

class LoopbackService {
 public:
  using Handler = std::function<ServiceReply(const ServiceRequest&)>;

  explicit LoopbackService(Handler handler, boost::asio::ssl::context* tls = nullptr)
      : handler_(std::move(handler)), tls_(tls), acceptor_(ioc_) {
    namespace asio = boost::asio;
    asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(ep.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(ioc_, acceptLoop(), asio::detached);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~LoopbackService() { Stop(); }

  int Port() const { return port_; }
  std::string BaseURL() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  }

  void SetHandler(Handler h) {
    std::lock_guard lock(mu_);
    handler_ = std::move(h);
  }
  std::vector<ServiceRequest> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::size_t RequestCount() {
    std::lock_guard lock(mu_);
    return requests_.size();
  }
  // Waits (bounded) until at least n requests were read.
  bool AwaitRequests(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
  }

  // Closes the listener and every connection, hung ones included.
  void Stop() {
    if (!thread_.joinable()) return;
    boost::asio::post(ioc_, [this] {
      boost::system::error_code ec;
      acceptor_.close(ec);
      for (auto& close : closers_) close();
      closers_.clear();
      ioc_.stop();
    });
    thread_.join();
  }

 private:
  using Tcp = boost::asio::ip::tcp;

  boost::asio::awaitable<void> acceptLoop() {
    namespace asio = boost::asio;
    for (;;) {
      auto [ec, sock] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      if (tls_) {
        auto s = std::make_shared<boost::beast::ssl_stream<boost::beast::tcp_stream>>(
            boost::beast::tcp_stream(std::move(sock)), *tls_);
        track(s, [s] {
          boost::system::error_code e;
          boost::beast::get_lowest_layer(*s).socket().close(e);
        });
        asio::co_spawn(ioc_, serveTls(s), asio::detached);
      } else {
        auto s = std::make_shared<boost::beast::tcp_stream>(std::move(sock));
        track(s, [s] {
          boost::system::error_code e;
          s->socket().close(e);
        });
        asio::co_spawn(ioc_, serve(s), asio::detached);
      }
    }
  }

  // Connections stay reachable for Stop (a hung one has nobody else).
  template <class S>
  void track(const std::shared_ptr<S>&, std::function<void()> close) {
    closers_.push_back(std::move(close));
  }

  boost::asio::awaitable<void> serveTls(
      std::shared_ptr<boost::beast::ssl_stream<boost::beast::tcp_stream>> s) {
    namespace asio = boost::asio;
    auto [ec] = co_await s->async_handshake(asio::ssl::stream_base::server,
                                            asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    co_await serve(s);
  }

  template <class S>
  boost::asio::awaitable<void> serve(std::shared_ptr<S> s) {
    namespace asio = boost::asio;
    namespace http = boost::beast::http;
    boost::beast::flat_buffer buf;
    http::request<http::string_body> req;
    auto [rec, rn] = co_await http::async_read(*s, buf, req, asio::as_tuple(asio::use_awaitable));
    if (rec) co_return;
    ServiceRequest seen{std::string(req.method_string()),
                        std::string(req.target()),
                        std::string(req[http::field::content_type]),
                        std::string(req[http::field::authorization]),
                        req.count(http::field::content_length) > 0,
                        req.body()};
    Handler h;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(seen);
      h = handler_;
    }
    cv_.notify_all();
    ServiceReply reply = h ? h(seen) : Json(404, "");
    if (reply.mode == ServiceReply::Mode::kHang) co_return;  // kept open by its closer
    if (reply.mode == ServiceReply::Mode::kDrop) {
      boost::system::error_code e;
      boost::beast::get_lowest_layer(*s).socket().close(e);
      co_return;
    }
    if (reply.mode == ServiceReply::Mode::kRaw) {
      co_await asio::async_write(*s, asio::buffer(reply.body), asio::as_tuple(asio::use_awaitable));
      boost::system::error_code e;
      boost::beast::get_lowest_layer(*s).socket().close(e);  // no TLS close_notify
      co_return;
    }
    http::response<http::string_body> res{static_cast<http::status>(reply.status), 11};
    res.set(http::field::content_type, "application/json");
    res.body() = reply.body;
    res.keep_alive(false);
    res.prepare_payload();
    co_await http::async_write(*s, res, asio::as_tuple(asio::use_awaitable));
    boost::system::error_code e;
    boost::beast::get_lowest_layer(*s).socket().shutdown(Tcp::socket::shutdown_send, e);
  }

  std::mutex mu_;
  std::condition_variable cv_;
  Handler handler_;
  std::vector<ServiceRequest> requests_;
  boost::asio::ssl::context* tls_;
  boost::asio::io_context ioc_;
  Tcp::acceptor acceptor_;
  std::vector<std::function<void()>> closers_;  // touched on the service's thread only
  int port_ = 0;
  std::thread thread_;
};

}  // namespace corvane::testing
