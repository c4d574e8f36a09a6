// The handshake that admits devices: trusted peers and account devices by
// their keys, WireGuard and same-account tailnet peers by their address,
// and new devices with the fixed pairing code.
#pragma once

#include <memory>

#include "host/handshake.h"

namespace corvane::host {

std::shared_ptr<Handshake> NewSecureHandshake();

}  // namespace corvane::host
