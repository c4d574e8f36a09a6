#include "host/http_session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <sstream>

#include "conn/pool_await.h"
#include "crypto/crypto.h"
#include "host/client_conn.h"
#include "host/http_tracker.h"
#include "host/mobile_routes.h"
#include "host/remote_addr.h"
#include "host/ws_wire.h"
#include "util/base64.h"

namespace corvane::host {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
constexpr auto kHeaderTimeout = std::chrono::seconds(15);
constexpr std::size_t kBodyLimit = 64 * 1024;
constexpr std::size_t kHeaderLimit = 16 * 1024;

// The status for a request the parser refused; 0 for a connection that
// ended or timed out (nothing to answer).
unsigned statusForReadError(const boost::system::error_code& ec) {
  if (ec.category() != http::make_error_code(http::error::end_of_stream).category()) return 0;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return 0;
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit || ec == http::error::buffer_overflow) return 413;
  return 400;
}

asio::awaitable<void> answerStatus(beast::tcp_stream& stream, unsigned status) {
  http::response<http::string_body> res{static_cast<http::status>(status), 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::connection, "close");
  res.body() = std::string(http::obsolete_reason(static_cast<http::status>(status))) + "\n";
  res.prepare_payload();
  stream.expires_after(std::chrono::seconds(5));
  (void)co_await http::async_write(stream, res, kUseTuple);
}

// A Sec-WebSocket-Key must be 16 bytes in base64.
bool validWebSocketKey(std::string_view key) {
  auto raw = util::Base64Decode(key);
  return raw && raw->size() == 16;
}

// Upgrades to a WebSocket and serves the client connection on it. Bytes the
// client sent right behind the request belong to the WebSocket: the request
// is handed over as text together with them.
asio::awaitable<void> serveWebSocket(HttpContext& ctx, beast::tcp_stream stream,
                                     beast::flat_buffer& buf, http::request<http::string_body>& req,
                                     std::optional<PreAdmissionTicket> ticket) {
  stream.expires_never();
  WsStream ws(std::move(stream));
  websocket::stream_base::timeout t{};
  t.handshake_timeout = kHeaderTimeout;
  t.idle_timeout = websocket::stream_base::none();
  t.keep_alive_pings = false;
  ws.set_option(t);
  ws.read_message_max(kPreAdmissionMessageLimit);
  ws.auto_fragment(false);
  std::ostringstream raw;
  raw << req;
  std::string handover = raw.str();
  auto rest = buf.cdata();
  handover.append(static_cast<const char*>(rest.data()), rest.size());
  buf.consume(buf.size());
  auto [aec] = co_await ws.async_accept(asio::buffer(handover), kUseTuple);
  if (aec) co_return;  // the WebSocket layer has answered with an error status
  auto conn = std::make_shared<ClientConn>(*ctx.connEnv, NewWebSocketWire(std::move(ws)),
                                           std::move(ticket));
  co_await conn->serve();
}

}  // namespace

asio::awaitable<void> serveHttpConnection(HttpContext& ctx, asio::ip::tcp::socket sock,
                                          std::optional<PreAdmissionTicket> ticket) {
  const std::string remoteHost = RemoteHost(sock);
  // Shared so that a close posted by the tracker never outlives the stream.
  auto streamPtr = std::make_shared<beast::tcp_stream>(std::move(sock));
  auto& stream = *streamPtr;
  auto exec = stream.get_executor();
  auto& tracker = *ctx.tracker;
  auto key = tracker.add([weak = std::weak_ptr(streamPtr), exec] {
    asio::post(exec, [weak] {
      auto s = weak.lock();
      if (!s) return;
      boost::system::error_code ec;
      s->socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
      s->socket().close(ec);
    });
  });
  struct Untrack {
    HttpTracker& t;
    std::uint64_t k;
    ~Untrack() { t.remove(k); }
  } untrack{tracker, key};

  beast::flat_buffer buf;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    parser.header_limit(kHeaderLimit);
    stream.expires_after(kHeaderTimeout);
    auto [ec, n] = co_await http::async_read(stream, buf, parser, kUseTuple);
    if (ec) {
      if (unsigned status = statusForReadError(ec)) co_await answerStatus(stream, status);
      break;
    }
    tracker.setBusy(key, true);
    auto req = parser.release();
    std::string target(req.target());
    std::string path = target.substr(0, target.find('?'));

    if (path == "/ws") {
      if (websocket::is_upgrade(req) && !validWebSocketKey(req[http::field::sec_websocket_key])) {
        co_await answerStatus(stream, 400);
        break;
      }
      tracker.remove(key);  // a WebSocket is closed by its connection, not the HTTP stop
      co_await serveWebSocket(ctx, std::move(stream), buf, req, std::move(ticket));
      co_return;
    }
    HttpRequest hreq{std::string(req.method_string()), target, std::string(req[kMobilePinHeader]),
                     std::move(req.body()), remoteHost};
    // Answers may block on the provider or an unlock: compute them on the pool.
    auto route = [&ctx, &hreq] { return RouteHttp(ctx.routes, hreq); };
    auto answer = co_await conn::awaitOnPool(*ctx.pool, route);
    // The body may carry an unlock password: wipe it once answered.
    crypto::Cleanse(hreq.body.data(), hreq.body.size());
    crypto::Cleanse(hreq.pinHeader.data(), hreq.pinHeader.size());
    http::response<http::string_body> res{static_cast<http::status>(answer.status), req.version()};
    if (!answer.contentType.empty()) res.set(http::field::content_type, answer.contentType);
    for (auto& [name, value] : answer.headers) res.set(name, value);
    res.keep_alive(req.keep_alive() && !tracker.stopping());
    res.body() = std::move(answer.body);
    res.prepare_payload();
    stream.expires_after(std::chrono::seconds(30));
    auto [wec, wn] = co_await http::async_write(stream, res, kUseTuple);
    tracker.setBusy(key, false);
    if (wec || !res.keep_alive()) break;
  }
  boost::system::error_code ec;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  stream.socket().close(ec);
}

}  // namespace corvane::host
