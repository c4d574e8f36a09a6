// The handshake that admits devices: trusted peers and account devices by
// their keys, WireGuard and same-account tailnet peers by their address,
// and new devices with the fixed pairing code.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/handshake.h"
#include "protocol/records.h"

namespace corvane::auth {
class Store;
}
namespace corvane::conn {
class HostState;
class TaskPool;
}  // namespace corvane::conn
namespace corvane::crypto {
class Ed25519PrivateKey;
}
namespace corvane::util {
class Clock;
}

namespace corvane::host {

class Admission;
class ConnLog;

// What the tailnet node knows of a remote address.
struct TailnetOwnerInfo {
  std::string login;         // the owner's login name
  bool sameAccount = false;  // the same account as this computer
};

// Everything the handshake uses; the pointers outlive it.
struct HandshakeDeps {
  auth::Store* store = nullptr;
  Admission* admission = nullptr;
  ConnLog* connLog = nullptr;
  const crypto::Ed25519PrivateKey* signingKey = nullptr;
  std::string publicKeyText;                       // the identity's public key as it travels
  std::function<protocol::HostInfo()> publicInfo;  // the reduced HostInfo of the challenge
  conn::HostState* state = nullptr;                // the snapshot of the acknowledgement
  conn::TaskPool* pool = nullptr;
  const util::Clock* clock = nullptr;
  std::vector<std::string> iceServers;
  std::string fixedPIN;  // the -pin text as given (the gate looks at it)
  // A handshake extended the account chain (account devices may have gone).
  std::function<void()> chainGrew;
  // The WireGuard peer label / the tailnet owner of a remote "host:port";
  // absent nodes leave them empty.
  std::function<std::optional<std::string>(const std::string&)> wireguardOwner;
  std::function<std::optional<TailnetOwnerInfo>(const std::string&)> tailnetOwner;
};

std::shared_ptr<Handshake> NewSecureHandshake(HandshakeDeps deps);

}  // namespace corvane::host
