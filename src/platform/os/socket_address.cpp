/*
 * Copies the raw address out of a generic socket address, choosing the layout by its family. Port
 * and scope are dropped, and the bytes stay in network order, so the first byte is the leading one
 * of the written address.
 */
#include "platform/os/socket_address.h"

#if defined(_WIN32)
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace corvane::platform::os {

std::vector<std::uint8_t> SocketAddressBytes(const sockaddr* sa) {
  if (sa == nullptr) return {};
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
    return {b, b + 4};
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr);
    return {b, b + 16};
  }
  return {};
}

}  // namespace corvane::platform::os
