// The address bytes of a socket address, for the interface listings of
// every system.
#pragma once

#include <cstdint>
#include <vector>

struct sockaddr;

namespace corvane::platform::os {

// The 4 bytes of an IPv4 or the 16 of an IPv6 socket address; empty for a
// null address or any other family.
std::vector<std::uint8_t> SocketAddressBytes(const sockaddr* sa);

}  // namespace corvane::platform::os
