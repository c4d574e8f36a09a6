#include "host/http_session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "crypto/crypto.h"
#include "host/client_conn.h"
#include "host/http_tracker.h"
#include "host/mobile_routes.h"
#include "host/pool_await.h"
#include "host/server.h"

namespace corvane::host {

namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
constexpr auto kHeaderTimeout = std::chrono::seconds(15);
constexpr std::size_t kBodyLimit = 64 * 1024;
}  // namespace

asio::awaitable<void> serveHttpConnection(Server& srv, asio::ip::tcp::socket sock) {
  // Shared so that a close posted by the tracker never outlives the stream.
  auto streamPtr = std::make_shared<beast::tcp_stream>(std::move(sock));
  auto& stream = *streamPtr;
  auto exec = stream.get_executor();
  auto& tracker = srv.httpTracker();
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
    parser.header_limit(16 * 1024);
    stream.expires_after(kHeaderTimeout);
    auto [ec, n] = co_await http::async_read(stream, buf, parser, kUseTuple);
    if (ec) break;
    tracker.setBusy(key, true);
    auto req = parser.release();
    std::string target(req.target());
    std::string path = target.substr(0, target.find('?'));

    if (path == "/ws") {
      stream.expires_never();
      tracker.remove(key);  // a WebSocket is closed by its connection, not the HTTP stop
      WsStream ws(std::move(stream));
      websocket::stream_base::timeout t{};
      t.handshake_timeout = kHeaderTimeout;
      t.idle_timeout = websocket::stream_base::none();
      t.keep_alive_pings = false;
      ws.set_option(t);
      ws.read_message_max(kPreAdmissionMessageLimit);
      ws.auto_fragment(false);
      auto [aec] = co_await ws.async_accept(req, kUseTuple);
      if (aec) co_return;  // the WebSocket layer has answered with an error status
      auto conn = std::make_shared<ClientConn>(srv, std::move(ws));
      co_await conn->serve();
      co_return;
    }

    Server::HttpRequest hreq{std::string(req.method_string()), target,
                             std::string(req[kMobilePinHeader]), std::move(req.body())};
    // Answers may block on the provider or an unlock: compute them on the pool.
    auto route = [&srv, &hreq] { return srv.routeHttp(hreq); };
    auto answer = co_await awaitOnPool(srv.taskPool(), route);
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
