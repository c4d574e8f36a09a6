// The device a connection admitted: set once by the handshake, never changed.
#pragma once

#include <string>

#include "util/clock.h"

namespace corvane::conn {

struct Peer {
  std::string deviceID;
  std::string deviceName;
  std::string publicKey;    // Ed25519, standard base64 as it travels
  bool viaAccount = false;  // admitted as a device of the same account
  util::SysTime connectedAt{};
  std::string remoteAddr;  // "host:port" of the socket
};

}  // namespace corvane::conn
