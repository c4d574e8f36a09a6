// The client of the account service: trades a refresh token for an access
// token and fetches the account's device chain.
//
// A Client is used by one thread at a time; each request blocks that thread
// (its I/O runs on an event loop of the request's own) for at most the
// client's time-out. Tokens are never logged; the buffers that carried them
// are wiped.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "account/error.h"
#include "account/http_exchange.h"
#include "devicechain/record.h"
#include "protocol/json_marks.h"

namespace corvane::account {

// ---- service messages ----
struct RefreshRequest {
  std::string refresh_token;
};
BOOST_DESCRIBE_STRUCT(RefreshRequest, (), (refresh_token))

struct RefreshResult {
  std::string device_status;
  std::string access_token;
  std::int64_t access_expires_at = 0;
  std::string refresh_token;
};
BOOST_DESCRIBE_STRUCT(RefreshResult, (),
                      (device_status, access_token, access_expires_at, refresh_token))

struct ChainAnswer {
  std::vector<devicechain::Record> records;
};
BOOST_DESCRIBE_STRUCT(ChainAnswer, (), (records))

// The body of every answer other than 200.
struct ErrorAnswer {
  std::string error;
};
BOOST_DESCRIBE_STRUCT(ErrorAnswer, (), (error))

inline constexpr std::string_view kRefreshPath = "/v1/token/refresh";
inline constexpr std::string_view kChainPath = "/v1/chain";

// Wipes the two tokens of a refresh answer.
void Wipe(RefreshResult& r);

struct ClientOptions {
  // The whole request: connecting, TLS, sending and reading the answer.
  std::chrono::milliseconds timeout{20'000};
  // A PEM file of trust anchors to accept beside the system's (a private
  // service, tests); empty for the system's alone.
  std::string extraCAFile;
};

class Client {
 public:
  explicit Client(std::string baseURL, ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // POST /v1/token/refresh: the new access token and the refresh token that
  // replaces the one given.
  Result<RefreshResult> Refresh(const CallContext& ctx, std::string_view refreshToken);
  // GET /v1/chain with the access token: the whole chain in order.
  Result<std::vector<devicechain::Record>> Chain(const CallContext& ctx,
                                                 std::string_view accessToken);

  // One request: `requestJson` (when given) is sent as the JSON body, the
  // bearer token (when not empty) as the Authorization. Answers the body of
  // a 200 answer, or the error: ErrUnreachable() without an answer, an Error
  // with the status and the service's text (or "账号服务出错（HTTP %d）")
  // for any other status.
  Result<std::string> call(const CallContext& ctx, std::string_view method, std::string_view path,
                           std::string_view bearer, const std::string* requestJson);

  const std::string& BaseURL() const { return baseURL_; }

 private:
  Result<TlsSettings*> tls();

  std::string baseURL_;
  ClientOptions options_;
  std::shared_ptr<TlsSettings> tls_;  // made on the first https request
};

}  // namespace corvane::account
