// A blocking loopback client for host tests: plain HTTP requests and a
// WebSocket whose messages are sent and read as they are (no channel).
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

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

class WsClient {
 public:
  explicit WsClient(int port) : ws_(ioc_) {
    auto& sock = beast::get_lowest_layer(ws_);
    sock.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/ws");
    ws_.read_message_max(256u << 20);
  }

  void SendText(const std::string& s) {
    ws_.text(true);
    ws_.write(asio::buffer(s));
  }
  void SendBinary(const std::string& s) {
    ws_.binary(true);
    ws_.write(asio::buffer(s));
  }

  // The next message, or nullopt when the connection closed or `wait` passed.
  std::optional<std::string> Read(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    beast::flat_buffer buf;
    beast::error_code ec = asio::error::timed_out;
    bool done = false;
    ws_.async_read(buf, [&](beast::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    ioc_.restart();
    ioc_.run_for(wait);
    if (!done) {
      // Timed out: the stream is unusable afterwards, like a closed one.
      beast::get_lowest_layer(ws_).close();
      ioc_.restart();
      ioc_.run();
      return std::nullopt;
    }
    if (ec) return std::nullopt;
    lastText_ = ws_.got_text();
    return beast::buffers_to_string(buf.data());
  }
  bool LastWasText() const { return lastText_; }

 private:
  asio::io_context ioc_;
  beast::websocket::stream<beast::tcp_stream> ws_;
  bool lastText_ = false;
};

}  // namespace corvane::testing
