// The HTTP routes of the phone's home-screen page: "/api/mobile/verify" and
// "/api/mobile/unlock", guarded by the pairing code instead of a connection,
// and the built-in icon at "/favicon.ico" and "/apple-touch-icon.png".
//
// serveMobileRoute blocks while an unlock runs (the platform call): call it
// off the I/O threads. It never logs the code or the password.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/pairing.h"
#include "platform/provider.h"
#include "protocol/records.h"

namespace corvane::auth {
class Store;
}
namespace corvane::unlock {
class Unlocker;
}

namespace corvane::host {

inline constexpr std::string_view kMobilePinHeader = "X-Corvane-PIN";
inline constexpr std::string_view kMobileWrongCodeText = "配对口令错误";
inline constexpr std::string_view kMobileUnauthorizedText = "unauthorized";
// The status of a request refused during a pairing lock-out, whatever its
// code; its "error" is auth::PairingWaitText and Retry-After the wait.
inline constexpr int kMobileLockedStatus = 429;

// What the routes need of the server.
struct MobileContext {
  auth::Store& store;
  unlock::Unlocker& unlocker;  // the host's unlocks, one at a time
  // The full HostInfo of this moment.
  std::function<protocol::HostInfo()> hostInfo;
  // Broadcasts a "state_snapshot" to all admitted connections, at once.
  std::function<void()> broadcastSnapshot;
};

struct MobileRequest {
  std::string_view method;     // "GET", "POST", ...
  std::string_view target;     // path and query, as on the request line
  std::string_view pinHeader;  // the X-Corvane-PIN header, empty when absent
  std::string_view body;       // already limited in size by the HTTP layer
  std::string remoteHost;      // the client's IP address: guesses are counted by it
};

struct MobileAnswer {
  int status = 200;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
  std::string body;
};

// The answer for one of the four routes; nullopt for any other path.
std::optional<MobileAnswer> serveMobileRoute(MobileContext& ctx, const MobileRequest& req);

// Whether the request carries the current pairing code: the X-Corvane-PIN
// header, trimmed, else the first "pin" query parameter, trimmed. A wrong
// code counts as a guess from the request's address; a request without a
// code is no guess. During a lock-out of that address or of the whole host
// every code is refused.
auth::PairingCheck checkMobilePIN(auth::Store& store, const MobileRequest& req);

}  // namespace corvane::host
