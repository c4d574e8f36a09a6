#include "host/mobile_routes.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "auth/store.h"
#include "host/icon.h"
#include "protocol/json.h"
#include "unlock/unlocker.h"
#include "util/text.h"

namespace corvane::host {
namespace {

struct MobileError {
  std::string error;
};
BOOST_DESCRIBE_STRUCT(MobileError, (), (error))

// The body of "/api/mobile/unlock"; the password is wiped when dropped.
struct MobileUnlockBody {
  std::string password;
  bool verify_only = false;
  ~MobileUnlockBody() { crypto::Cleanse(password.data(), password.size()); }
};
BOOST_DESCRIBE_STRUCT(MobileUnlockBody, (), (password, verify_only))

template <class T>
MobileAnswer jsonAnswer(int status, const T& record) {
  return {status,
          "application/json; charset=utf-8",
          {{"Cache-Control", "no-store"}},
          protocol::ToJson(record) + "\n"};
}

MobileAnswer errorAnswer(int status, std::string_view text) {
  return jsonAnswer(status, MobileError{std::string(text)});
}

MobileAnswer iconAnswer() {
  const std::string& png = BuiltinIconPng();
  if (png.empty()) return {500, "text/plain; charset=utf-8", {}, "icon unavailable\n"};
  return {200, "image/png", {{"Cache-Control", "no-cache"}}, png};
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Query-component unescaping: "+" is a space, "%XX" a byte; a malformed
// escape makes the whole component invalid.
std::optional<std::string> queryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The first value of the query parameter `name`, as a URL query parser reads
// it: pairs split at "&", pairs with ";" or a malformed escape skipped.
std::string firstQueryValue(std::string_view target, std::string_view name) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    auto eq = pair.find('=');
    auto key = queryUnescape(pair.substr(0, eq));
    auto value =
        queryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (key && value && *key == name) return std::move(*value);
  }
  return {};
}

// A lock-out is told apart from a wrong code: even the right code is refused
// now, and the person learns how long to wait.
MobileAnswer lockedAnswer(MobileContext& ctx, const MobileRequest& req) {
  const auto left = ctx.store.PairingLockoutLeft(req.remoteHost);
  const auto secs = std::max<long long>(std::chrono::ceil<std::chrono::seconds>(left).count(), 1);
  MobileAnswer a = errorAnswer(kMobileLockedStatus, auth::PairingWaitText(left));
  a.headers.emplace_back("Retry-After", std::to_string(secs));
  return a;
}

MobileAnswer serveVerify(MobileContext& ctx, const MobileRequest& req) {
  switch (checkMobilePIN(ctx.store, req)) {
    case auth::PairingCheck::kMatch:
      return jsonAnswer(200, ctx.hostInfo ? ctx.hostInfo() : protocol::HostInfo{});
    case auth::PairingCheck::kLocked:
      return lockedAnswer(ctx, req);
    default:
      return errorAnswer(401, kMobileWrongCodeText);
  }
}

MobileAnswer serveUnlock(MobileContext& ctx, const MobileRequest& req) {
  if (req.method != "POST") return errorAnswer(401, kMobileUnauthorizedText);
  if (auto check = checkMobilePIN(ctx.store, req); check != auth::PairingCheck::kMatch) {
    if (check == auth::PairingCheck::kLocked) return lockedAnswer(ctx, req);
    return errorAnswer(401, kMobileUnauthorizedText);
  }
  auto body = protocol::FromJson<MobileUnlockBody>(req.body);
  if (!body) return errorAnswer(400, body.error().text);
  auto result = ctx.unlocker.UnlockWithPassword(body->password, body->verify_only);
  result.escrow_key.clear();  // the page has no escrow
  result.escrow_gone = false;
  if (result.success && !body->verify_only && ctx.broadcastSnapshot) ctx.broadcastSnapshot();
  return jsonAnswer(200, result);
}

}  // namespace

auth::PairingCheck checkMobilePIN(auth::Store& store, const MobileRequest& req) {
  std::string code(util::TrimSpace(req.pinHeader));
  if (code.empty()) code = std::string(util::TrimSpace(firstQueryValue(req.target, "pin")));
  const auto check = store.CheckPairingCode(code, req.remoteHost);
  crypto::Cleanse(code.data(), code.size());
  return check;
}

std::optional<MobileAnswer> serveMobileRoute(MobileContext& ctx, const MobileRequest& req) {
  std::string_view path = req.target.substr(0, req.target.find('?'));
  if (path == "/favicon.ico" || path == "/apple-touch-icon.png") return iconAnswer();
  if (path == "/api/mobile/verify") return serveVerify(ctx, req);
  if (path == "/api/mobile/unlock") return serveUnlock(ctx, req);
  return std::nullopt;
}

}  // namespace corvane::host
