/*
 * Builds the interface list from getifaddrs, which answers one entry per address rather than per
 * interface. ListInterfaces merges the entries by name: a link-layer entry supplies the hardware
 * address, an IPv4 or IPv6 entry adds an address. The result is collected aside and moved to the
 * caller at the end.
 */
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#if defined(__linux__)
#include <linux/if_packet.h>
#elif defined(__APPLE__)
#include <net/if_dl.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/os/net_interfaces.h"
#include "platform/os/socket_address.h"

namespace corvane::platform::os {

namespace {

// The hardware address a link-layer entry carries, empty when it has none.
std::vector<std::uint8_t> LinkAddress(const sockaddr* sa) {
  if (!sa) return {};
#if defined(__linux__)
  if (sa->sa_family == AF_PACKET) {
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(sa);
    std::size_t n = ll->sll_halen;
    // The length is a field of the entry, so it is capped at the array's size to keep the copy
    // inside it.
    if (n > sizeof(ll->sll_addr)) n = sizeof(ll->sll_addr);
    return {ll->sll_addr, ll->sll_addr + n};
  }
#elif defined(__APPLE__)
  if (sa->sa_family == AF_LINK) {
    const auto* dl = reinterpret_cast<const sockaddr_dl*>(sa);
    const auto* b = reinterpret_cast<const std::uint8_t*>(LLADDR(dl));
    return {b, b + dl->sdl_alen};
  }
#endif
  return {};
}

bool MarkedWireless(const std::string& name) {
#if defined(__linux__)
  // The name becomes one component of a path below, so names that would lead to another folder are
  // refused.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return false;
  }
  std::error_code ec;
  // The overload with an error code does not throw; a failed lookup reads as not wireless.
  return std::filesystem::exists(std::filesystem::path("/sys/class/net") / name / "wireless", ec);
#else
  (void)name;
  return false;
#endif
}

struct IfaddrsFree {
  void operator()(ifaddrs* p) const { freeifaddrs(p); }
};

}  // namespace

std::error_code ListInterfaces(std::vector<NetInterface>& out) {
  out.clear();
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return {errno, std::system_category()};
  std::unique_ptr<ifaddrs, IfaddrsFree> list(raw);

  std::vector<NetInterface> found;
  for (const ifaddrs* a = list.get(); a; a = a->ifa_next) {
    if (!a->ifa_name) continue;
    // Looked up afresh for each entry, because push_back may move the elements and leave an older
    // pointer dangling.
    NetInterface* it = nullptr;
    for (auto& f : found) {
      if (f.name == a->ifa_name) {
        it = &f;
        break;
      }
    }
    if (!it) {
      NetInterface n;
      n.name = a->ifa_name;
      n.index = if_nametoindex(a->ifa_name);
      n.wireless = MarkedWireless(n.name);
      found.push_back(std::move(n));
      it = &found.back();
    }
    // Every entry of one interface carries its flags; the last one seen wins.
    it->up = (a->ifa_flags & IFF_UP) != 0;
    it->loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    it->broadcast = (a->ifa_flags & IFF_BROADCAST) != 0;

    if (auto mac = LinkAddress(a->ifa_addr); !mac.empty()) {
      it->mac = std::move(mac);
      continue;
    }
    InterfaceAddress addr;
    addr.ip = SocketAddressBytes(a->ifa_addr);
    // An entry of another family, or with no address at all, ends here, but its interface stays
    // listed.
    if (addr.ip.empty()) continue;
    addr.mask = SocketAddressBytes(a->ifa_netmask);
    // The system keeps the broadcast address in the same place as a point-to-point peer's address,
    // so the flag decides whether it may be read as one. ifa_addr is not null here, since it gave
    // bytes above.
    if ((a->ifa_flags & IFF_BROADCAST) && a->ifa_addr->sa_family == AF_INET) {
      addr.broadcast = SocketAddressBytes(a->ifa_broadaddr);
    }
    it->addresses.push_back(std::move(addr));
  }
  out = std::move(found);
  return {};
}

}  // namespace corvane::platform::os
