/*
 * Performs a single HTTP/1.1 request with a coroutine on a private io_context that the calling
 * thread runs until the work is done. Exchange builds the request, arms the deadline timer and the
 * stop callback, and starts run, which resolves, connects, does the TLS handshake if asked and
 * hands the stream to writeAndRead. The two share `abort`: run points it at whatever is open at
 * that stage, and the timer or a stop request calls it to make the pending operation fail.
 * ParseServiceURL and NewTlsSettings prepare what Exchange is given.
 */
#include "account/http_exchange.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cctype>
#include <functional>
#include <utility>

namespace corvane::account {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Trust anchors and protocol limits of the account client, set once.
class TlsSettings {
 public:
  TlsSettings() : ctx(ssl::context::tls_client) {}
  ssl::context ctx;
};

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// Far above the largest legitimate answer (a long chain of records carrying
// ML-DSA keys and signatures) and still a bound on what a service can make us hold.
constexpr std::uint64_t kAnswerLimit = 16u << 20;

// Everything Beast allocates for one exchange goes through this allocator,
// so the bytes of tokens (request body, Authorization header, answer) are
// cleansed before the memory is given back.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    OPENSSL_cleanse(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  // Equal for every type, since no instance has state: memory taken through one may be released
  // through another, and containers can hand over their storage when moved.
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

using Fields = http::basic_fields<WipingAllocator<char>>;
using Body = http::basic_string_body<char, std::char_traits<char>, WipingAllocator<char>>;
using Request = http::request<Body, Fields>;
using Response = http::response<Body, Fields>;
using Buffer = beast::basic_flat_buffer<WipingAllocator<char>>;

bool isIPLiteral(const std::string& host) {
  boost::system::error_code ec;
  (void)asio::ip::make_address(host, ec);
  return !ec;
}

Result<Request> buildRequest(const ServiceTarget& to, const HttpCall& call) {
  http::verb verb = http::string_to_verb(call.method);
  if (verb == http::verb::unknown) return std::unexpected(Error{0, "account: bad request method"});
  Request req{verb, to.target, 11};
  // ParseServiceURL strips the brackets of an IPv6 literal, so they go back on here: host "::1"
  // with explicit port 8443 becomes "[::1]:8443".
  std::string host = to.host.find(':') != std::string::npos ? "[" + to.host + "]" : to.host;
  if (to.explicitPort) host += ":" + to.port;
  req.set(http::field::host, host);
  req.set(http::field::user_agent, "corvaned");
  req.set(http::field::accept, "application/json");
  if (!call.contentType.empty()) req.set(http::field::content_type, call.contentType);
  if (!call.bearer.empty()) {
    std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> auth("Bearer ");
    auth.append(call.bearer);
    req.set(http::field::authorization, std::string_view(auth.data(), auth.size()));
  }
  req.body().assign(call.body.data(), call.body.size());
  // Derives the length headers from the body, so it has to follow the assignment above.
  req.prepare_payload();
  return req;
}

// Sets up name checks on one TLS connection: SNI for a host name, and the
// certificate must name the host (or the IP address) we dialled.
bool prepareTls(SSL* s, const std::string& host) {
  X509_VERIFY_PARAM* param = SSL_get0_param(s);
  // A wildcard must fill a whole label: "*.example.com" can match, "w*.example.com" cannot.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // SNI carries DNS names only, so an address skips it and is compared with the certificate's IP
  // entries.
  if (isIPLiteral(host)) return X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  if (SSL_set_tlsext_host_name(s, host.c_str()) != 1) return false;
  return X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
}

template <class Stream>
asio::awaitable<Result<HttpAnswer>> writeAndRead(Stream& stream, Request& req) {
  auto [wec, wn] = co_await http::async_write(stream, req, kTuple);
  if (wec) co_return std::unexpected(ErrUnreachable());
  Buffer buf;
  http::response_parser<Body, WipingAllocator<char>> parser;
  // 16u << 20 is 16,777,216 bytes; a longer body fails the read and is reported as unreachable.
  parser.body_limit(kAnswerLimit);
  auto [rec, rn] = co_await http::async_read(stream, buf, parser, kTuple);
  if (rec == ssl::error::stream_truncated) {
    // A TLS peer that closed without close_notify: the answer still counts
    // when its end is the end of the stream and it is otherwise complete.
    beast::error_code eofError;
    // put_eof tells the parser that the stream has ended. A body with neither Content-Length nor
    // chunking is complete at that point; one that stopped at 500 of 1000 declared bytes gives an
    // error, and `rec` stays set.
    if (!parser.is_done()) parser.put_eof(eofError);
    if (!eofError && parser.is_done()) rec = {};
  }
  if (rec) co_return std::unexpected(ErrUnreachable());
  Response res = parser.release();
  co_return HttpAnswer{static_cast<int>(res.result_int()),
                       std::string(res.body().data(), res.body().size())};
}

// The exchange itself; `abort` is set to what closes the connection, for
// the deadline and for a stop request.
asio::awaitable<Result<HttpAnswer>> run(const ServiceTarget& to, Request& req, TlsSettings* tls,
                                        std::function<void()>& abort) {
  // The closers below refer to this frame's objects: none may outlive it.
  struct Forget {
    // Cleared when the coroutine ends, after which a late timer or stop finds `abort` empty and
    // does nothing.
    std::function<void()>& f;
    ~Forget() { f = nullptr; }
  } forget{abort};
  auto exec = co_await asio::this_coro::executor;
  tcp::resolver resolver(exec);
  // Each stage installs its own closer before it waits: cancelling the resolver would not
  // interrupt a connect or a read.
  abort = [&resolver] { resolver.cancel(); };
  auto [rec, endpoints] = co_await resolver.async_resolve(to.host, to.port, kTuple);
  if (rec) co_return std::unexpected(ErrUnreachable());

  if (!to.tls) {
    beast::tcp_stream stream(exec);
    abort = [&stream] {
      boost::system::error_code ec;
      stream.socket().close(ec);
    };
    auto [cec, ep] = co_await stream.async_connect(endpoints, kTuple);
    if (cec) co_return std::unexpected(ErrUnreachable());
    co_return co_await writeAndRead(stream, req);
  }

  beast::ssl_stream<beast::tcp_stream> stream(exec, tls->ctx);
  // Closes the TCP socket under the TLS layer, which fails a pending connect, handshake, write or
  // read alike.
  abort = [&stream] {
    boost::system::error_code ec;
    beast::get_lowest_layer(stream).socket().close(ec);
  };
  // Has to precede the handshake, which sends the SNI and checks the certificate against these
  // names.
  if (!prepareTls(stream.native_handle(), to.host)) co_return std::unexpected(ErrUnreachable());
  auto [cec, ep] = co_await beast::get_lowest_layer(stream).async_connect(endpoints, kTuple);
  if (cec) co_return std::unexpected(ErrUnreachable());
  auto [hec] = co_await stream.async_handshake(ssl::stream_base::client, kTuple);
  if (hec) co_return std::unexpected(ErrUnreachable());
  // The answer is complete when read; no close_notify is awaited, as with
  // most HTTP clients.
  co_return co_await writeAndRead(stream, req);
}

}  // namespace

// Cuts the text into scheme, authority and tail, then the authority into host and port. The scheme
// is compared in lower case; the host keeps the case it came in.
Result<ServiceTarget> ParseServiceURL(std::string_view url) {
  auto bad = [] { return std::unexpected(Error{0, "account: bad service URL"}); };
  ServiceTarget t;
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return bad();
  std::string s;
  for (char c : url.substr(0, scheme))
    s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (s == "https") {
    t.tls = true;
  } else if (s != "http") {
    return bad();
  }
  std::string_view rest = url.substr(scheme + 3);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return bad();
  if (!tail.empty() && tail.front() == '#') tail = {};
  // Drops the fragment, which is not sent to servers: "/a?b#c" becomes "/a?b".
  tail = tail.substr(0, tail.find('#'));

  std::string_view port;
  if (authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return bad();
    // For "[::1]:8443" the bracket closes at index 4, so three characters from index 1 give "::1"
    // and the rest is ":8443".
    t.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return bad();
      port = after.substr(1);
      t.explicitPort = true;
    }
  } else {
    auto colon = authority.rfind(':');
    t.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      t.explicitPort = true;
    }
  }
  if (t.host.empty() || t.host.find_first_of(" \t\r\n") != std::string::npos) return bad();
  if (t.explicitPort) {
    // Five digits at most keep `n` within 99999, so it cannot overflow before the range check. A
    // bare "host:" fails here because its port is empty.
    if (port.empty() || port.size() > 5) return bad();
    unsigned n = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return bad();
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n == 0 || n > 65535) return bad();
    t.port = std::string(port);
  } else {
    t.port = t.tls ? "443" : "80";
  }
  // The request target must start with "/": an empty tail becomes "/", and "?x=1" becomes "/?x=1".
  if (tail.empty() || tail.front() == '?') {
    t.target = "/" + std::string(tail);
  } else {
    t.target = std::string(tail);
  }
  // A space or line break here would split the request line the target is written into.
  if (t.target.find_first_of(" \t\r\n") != std::string::npos) return bad();
  return t;
}

Result<std::shared_ptr<TlsSettings>> NewTlsSettings(const std::string& extraCAFile) {
  auto settings = std::make_shared<TlsSettings>();
  SSL_CTX* c = settings->ctx.native_handle();
  auto fail = [](const char* what) {
    return std::unexpected(Error{0, std::string("account: ") + what});
  };
  if (SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION) != 1) return fail("TLS set-up failed");
  if (SSL_CTX_set_default_verify_paths(c) != 1) return fail("cannot load the system trust anchors");
  if (!extraCAFile.empty() && SSL_CTX_load_verify_locations(c, extraCAFile.c_str(), nullptr) != 1)
    return fail("cannot load the trust anchors file");
  // Explicit key shares: X25519 first. The library default offers more
  // groups and costs handshake time for nothing.
  if (SSL_CTX_set1_groups_list(c, "X25519:P-256") != 1) return fail("TLS set-up failed");
  SSL_CTX_set_options(c, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  // With no callback, a certificate chain that does not verify ends the handshake; the name check
  // is added per connection in prepareTls.
  SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
  return settings;
}

Result<HttpAnswer> Exchange(const ServiceTarget& to, const HttpCall& call, const CallContext& ctx,
                            std::chrono::milliseconds timeout, TlsSettings* tls) {
  if (to.tls && !tls) return std::unexpected(Error{0, "account: TLS is not set up"});
  auto req = buildRequest(to, call);
  if (!req) return std::unexpected(req.error());

  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The earlier limit wins: with a time-out of 20 s and a context deadline 5 s away, the timer
  // fires after 5 s.
  if (ctx.deadline && *ctx.deadline < deadline) deadline = *ctx.deadline;

  if (ctx.stop.stop_requested()) return std::unexpected(ErrUnreachable());

  // Declared before the timer and the stop callback that use it, so it is destroyed after them.
  asio::io_context ioc(1);
  std::function<void()> abort;
  auto stopNow = [&] {
    if (abort) abort();
  };
  asio::steady_timer timer(ioc, deadline);
  timer.async_wait([&](boost::system::error_code ec) {
    // A cancelled wait arrives with an error code; only a timer that ran out closes the
    // connection.
    if (!ec) stopNow();
  });
  std::optional<Result<HttpAnswer>> outcome;
  asio::co_spawn(ioc, run(to, *req, tls, abort), [&](std::exception_ptr e, Result<HttpAnswer> r) {
    // ioc.run() returns only when nothing is pending, so a timer left armed would hold the caller
    // until the deadline even with the answer in hand.
    timer.cancel();
    outcome = e ? Result<HttpAnswer>(std::unexpected(ErrUnreachable())) : std::move(r);
  });
  // A stop request from another thread is carried onto the call's own loop.
  std::stop_callback onStop(ctx.stop, [&] { asio::post(ioc, stopNow); });
  try {
    ioc.run();
  } catch (...) {
    return std::unexpected(ErrUnreachable());
  }
  if (!outcome) return std::unexpected(ErrUnreachable());
  return std::move(*outcome);
}

}  // namespace corvane::account
