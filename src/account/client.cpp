/*
 * Turns the account service's two requests into typed results. Refresh and Chain both go through
 * call, which builds the URL, makes the TLS settings if the scheme needs them, runs one blocking
 * Exchange and reduces any status but 200 to an Error. Decoding a 200 body is left to the callers,
 * and Refresh also wipes the request and answer texts that held tokens once each has been used.
 */
#include "account/client.h"

#include <fmt/format.h>

#include <utility>

#include "protocol/json.h"

namespace corvane::account {

Client::Client(std::string baseURL, ClientOptions options)
    : baseURL_(std::move(baseURL)), options_(std::move(options)) {}

Client::~Client() = default;

// A failed set-up is not remembered, so the next https request tries again. The pointer stays
// owned by this client.
Result<TlsSettings*> Client::tls() {
  if (!tls_) {
    auto made = NewTlsSettings(options_.extraCAFile);
    if (!made) return std::unexpected(made.error());
    tls_ = std::move(*made);
  }
  return tls_.get();
}

Result<std::string> Client::call(const CallContext& ctx, std::string_view method,
                                 std::string_view path, std::string_view bearer,
                                 const std::string* requestJson) {
  // A base ending in "/" joined to "/v1/chain" would otherwise give "//v1/chain".
  std::string_view base = baseURL_;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  auto to = ParseServiceURL(std::string(base) + std::string(path));
  if (!to) return std::unexpected(to.error());
  TlsSettings* settings = nullptr;
  if (to->tls) {
    auto t = tls();
    if (!t) return std::unexpected(t.error());
    settings = *t;
  }

  HttpCall httpCall{.method = method, .bearer = bearer};
  if (requestJson) {
    httpCall.contentType = "application/json";
    httpCall.body = *requestJson;
  }
  auto answer = Exchange(*to, httpCall, ctx, options_.timeout, settings);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status == 200) return std::move(answer->body);

  // A body that is not the error object leaves the text empty.
  std::string text;
  if (auto e = protocol::FromJson<ErrorAnswer>(answer->body)) text = std::move(e->error);
  WipeText(answer->body);
  if (text.empty()) text = fmt::format("账号服务出错（HTTP {}）", answer->status);
  return std::unexpected(Error{answer->status, std::move(text)});
}

Result<RefreshResult> Client::Refresh(const CallContext& ctx, std::string_view refreshToken) {
  RefreshRequest req{std::string(refreshToken)};
  std::string body = protocol::ToJson(req);
  WipeText(req.refresh_token);
  auto answer = call(ctx, "POST", kRefreshPath, {}, &body);
  // Wiped before the result is looked at, so that the failure path is covered as well.
  WipeText(body);
  if (!answer) return std::unexpected(answer.error());
  auto decoded = protocol::FromJson<RefreshResult>(*answer);
  WipeText(*answer);
  // The decoder's own error is dropped for the fixed one, which callers can compare by equality.
  if (!decoded) return std::unexpected(ErrUndecodable());
  return std::move(*decoded);
}

Result<std::vector<devicechain::Record>> Client::Chain(const CallContext& ctx,
                                                       std::string_view accessToken) {
  auto answer = call(ctx, "GET", kChainPath, accessToken, nullptr);
  if (!answer) return std::unexpected(answer.error());
  auto decoded = protocol::FromJson<ChainAnswer>(*answer);
  if (!decoded) return std::unexpected(ErrUndecodable());
  return std::move(decoded->records);
}

}  // namespace corvane::account
