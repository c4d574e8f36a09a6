// Blocking loopback clients for host tests: plain HTTP requests and a
// WebSocket whose messages are sent and read as they are (no channel).
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "client/transport.h"

namespace corvane::testing {

namespace beast = boost::beast;
namespace asio = boost::asio;

struct HttpReply {
  int status = 0;
  std::string contentType;
  std::string body;
};

inline HttpReply HttpRequest(int port, beast::http::verb verb, const std::string& target) {
  asio::io_context ioc;
  beast::tcp_stream s(ioc);
  s.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  beast::http::request<beast::http::string_body> req{verb, target, 11};
  req.set(beast::http::field::host, "127.0.0.1");
  req.prepare_payload();
  beast::http::write(s, req);
  beast::flat_buffer buf;
  beast::http::response<beast::http::string_body> res;
  beast::http::read(s, buf, res);
  return {static_cast<int>(res.result_int()), std::string(res[beast::http::field::content_type]),
          res.body()};
}

// The project's own client transport, with the test's shorthands.
class WsClient {
 public:
  explicit WsClient(int port) {
    auto t = client::Transport::Dial("127.0.0.1", port, std::chrono::seconds(5));
    if (t) t_ = std::move(*t);
  }

  void SendText(const std::string& s) {
    if (t_) (void)t_->Write(s, true);
  }
  void SendBinary(const std::string& s) {
    if (t_) (void)t_->Write(s, false);
  }

  // The next message, or nullopt when the connection closed or `wait` passed.
  std::optional<std::string> Read(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    if (!t_) return std::nullopt;
    auto f = t_->ReadFrame(wait);
    if (!f) return std::nullopt;
    lastText_ = f->text;
    return std::move(f->data);
  }
  bool LastWasText() const { return lastText_; }

 private:
  std::unique_ptr<client::Transport> t_;
  bool lastText_ = false;
};

}  // namespace corvane::testing
