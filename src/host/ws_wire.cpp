#include "host/ws_wire.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "host/remote_addr.h"

namespace corvane::host {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

class WebSocketWire final : public Wire {
 public:
  explicit WebSocketWire(WsStream ws) : ws_(std::move(ws)) {
    remoteAddr_ = FormatRemoteAddr(beast::get_lowest_layer(ws_).socket());
    ws_.control_callback([this](beast::websocket::frame_type kind, beast::string_view) {
      if (kind == beast::websocket::frame_type::pong && pong_) pong_();
    });
  }

  asio::awaitable<Result<Message>> read() override {
    buf_.consume(buf_.size());
    auto [ec, n] = co_await ws_.async_read(buf_, kUseTuple);
    if (ec) co_return Fail(ec.message());
    auto data = buf_.cdata();
    co_return Message{ws_.got_text(), {static_cast<const std::uint8_t*>(data.data()), data.size()}};
  }

  asio::awaitable<Result<>> write(bool text, std::span<const std::uint8_t> data) override {
    ws_.text(text);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(data.data(), data.size()), kUseTuple);
    if (ec) co_return Fail(ec.message());
    co_return Result<>{};
  }

  void setReadLimit(std::size_t bytes) override { ws_.read_message_max(bytes); }
  void onPong(std::function<void()> fn) override { pong_ = std::move(fn); }

  void close() override {
    boost::system::error_code ec;
    auto& sock = beast::get_lowest_layer(ws_).socket();
    sock.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    sock.close(ec);
  }

  void releaseBuffers() override {
    buf_.consume(buf_.size());
    buf_.shrink_to_fit();
  }

  std::string remoteAddr() const override { return remoteAddr_; }
  asio::any_io_executor executor() override { return ws_.get_executor(); }

 private:
  WsStream ws_;
  beast::flat_buffer buf_;
  std::string remoteAddr_;
  std::function<void()> pong_;
};

}  // namespace

std::unique_ptr<Wire> NewWebSocketWire(WsStream ws) {
  return std::make_unique<WebSocketWire>(std::move(ws));
}

}  // namespace corvane::host
