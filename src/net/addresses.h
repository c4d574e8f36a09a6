// The host's own IPv4 addresses, read off the interface list: what clients
// on the local network can reach the host at.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/net_interfaces.h"

namespace corvane::net {

using IPv4 = std::array<std::uint8_t, 4>;

// The IPv4 address of `ip` (4 bytes, or 16 bytes of an IPv4-mapped IPv6
// address); nullopt for anything else.
std::optional<IPv4> AsIPv4(const std::vector<std::uint8_t>& ip);

// "a.b.c.d".
std::string Dotted(const IPv4& ip);

// The IPv4 addresses of the interfaces that are up and not loopback, without
// loopback (127/8) and link-local (169.254/16) ones: each once, in ascending
// text order.
std::vector<std::string> LocalIPv4Addresses(const std::vector<platform::os::NetInterface>& ifaces);

// The same for this computer's interfaces; empty when they cannot be listed.
std::vector<std::string> LocalIPv4Addresses();

}  // namespace corvane::net
