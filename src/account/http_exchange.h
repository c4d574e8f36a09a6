// One HTTP or HTTPS exchange with the account service, blocking the calling
// thread. The I/O runs on an io_context of the call's own, so a caller on a
// thread of its own never touches anybody else's event loop.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "account/error.h"

namespace corvane::account {

// What a request runs under: a stop request abandons it (it then fails as
// unreachable), and so does reaching the deadline.
struct CallContext {
  std::stop_token stop;
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// A parsed "http://host[:port][/path]" or "https://..." URL.
struct ServiceTarget {
  bool tls = false;
  std::string host;  // without the brackets of an IPv6 literal
  std::string port;  // "80" / "443" when the URL names none
  bool explicitPort = false;
  std::string target;  // path (and query) as sent, "/" at least
};

// Fails with "account: bad service URL" for anything else, user info
// included (credentials never go into a URL).
Result<ServiceTarget> ParseServiceURL(std::string_view url);

// The TLS client settings: peer verification against the system's trust
// anchors (plus those of `extraCAFile` when given), TLS 1.2 or later, key
// shares X25519 then P-256. Shared by the requests of one client.
class TlsSettings;
Result<std::shared_ptr<TlsSettings>> NewTlsSettings(const std::string& extraCAFile);

struct HttpCall {
  std::string_view method;       // "GET", "POST"
  std::string_view contentType;  // empty: no Content-Type header
  std::string_view bearer;       // empty: no Authorization header
  std::string_view body;
};

struct HttpAnswer {
  int status = 0;
  std::string body;
};

// Sends the call and reads the whole answer within `timeout` (and the
// context's deadline). Any failure to connect, to send or to read an answer
// is ErrUnreachable(). `tls` is required for an https target. The buffers
// that held the request or the answer are wiped when released.
Result<HttpAnswer> Exchange(const ServiceTarget& to, const HttpCall& call, const CallContext& ctx,
                            std::chrono::milliseconds timeout, TlsSettings* tls);

}  // namespace corvane::account
