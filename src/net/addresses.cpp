#include "net/addresses.h"

#include <algorithm>
#include <set>

namespace corvane::net {

std::optional<IPv4> AsIPv4(const std::vector<std::uint8_t>& ip) {
  if (ip.size() == 4) return IPv4{ip[0], ip[1], ip[2], ip[3]};
  if (ip.size() != 16) return std::nullopt;
  // ::ffff:a.b.c.d
  for (std::size_t i = 0; i < 10; ++i)
    if (ip[i] != 0) return std::nullopt;
  if (ip[10] != 0xFF || ip[11] != 0xFF) return std::nullopt;
  return IPv4{ip[12], ip[13], ip[14], ip[15]};
}

std::string Dotted(const IPv4& ip) {
  return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
         std::to_string(ip[3]);
}

std::vector<std::string> LocalIPv4Addresses(const std::vector<platform::os::NetInterface>& ifaces) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& itf : ifaces) {
    if (!itf.up || itf.loopback) continue;
    for (const auto& a : itf.addresses) {
      auto v4 = AsIPv4(a.ip);
      if (!v4) continue;
      if ((*v4)[0] == 127) continue;                     // loopback
      if ((*v4)[0] == 169 && (*v4)[1] == 254) continue;  // link-local
      std::string text = Dotted(*v4);
      if (seen.insert(text).second) out.push_back(std::move(text));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> LocalIPv4Addresses() {
  std::vector<platform::os::NetInterface> ifaces;
  if (platform::os::ListInterfaces(ifaces)) return {};
  return LocalIPv4Addresses(ifaces);
}

}  // namespace corvane::net
