// The interface listing over GetAdaptersAddresses.
// winsock2.h before windows.h, and iphlpapi.h after both.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <algorithm>
#include <cstring>

#include "platform/os/net_interfaces.h"
#include "platform/os/socket_address.h"

namespace corvane::platform::os {
namespace {

std::string utf8(const wchar_t* w) {
  if (w == nullptr || *w == 0) return {};
  // Length -1 makes the count include the ending zero: "Wi-Fi" gives 6, and the string is cut back
  // to 5 after the conversion. A result of 1 would be an empty name, 0 a failure.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

// A netmask of `bytes` bytes with the first `bits` bits set.
std::vector<std::uint8_t> prefixMask(std::size_t bytes, unsigned bits) {
  std::vector<std::uint8_t> m(bytes, 0);
  for (std::size_t i = 0; i < bytes && bits > 0; ++i) {
    const unsigned take = std::min(bits, 8u);
    // The shift moves ones into the low byte and the cast drops the rest. For 4 bytes and 20 bits,
    // take is 8, 8 and 4, giving ff, ff, f0, and the last byte stays 0.
    m[i] = static_cast<std::uint8_t>(0xff00u >> take);
    bits -= take;
  }
  return m;
}

}  // namespace

std::error_code ListInterfaces(std::vector<NetInterface>& out) {
  out.clear();
  constexpr ULONG kFlags =
      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // The list's size changes between calls when an adapter comes or goes:
  // grow and ask again a few times.
  std::vector<unsigned char> buf(16 * 1024);
  // Starts as an overflow so that the loop runs a first time.
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    ULONG size = static_cast<ULONG>(buf.size());
    rc = ::GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                                reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
    // Takes the size asked for, but at least doubles, so the buffer grows from 16 KiB to 128 KiB
    // or more by the fourth try.
    if (rc == ERROR_BUFFER_OVERFLOW) buf.resize(std::max<std::size_t>(size, buf.size() * 2));
  }
  // No adapter data is an empty list, not an error.
  if (rc == ERROR_NO_DATA) return {};
  if (rc != NO_ERROR) return std::error_code(static_cast<int>(rc), std::system_category());

  // The entries, their names and their addresses all lie inside buf, so it must stay alive and
  // unresized during this walk.
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a != nullptr; a = a->Next) {
    NetInterface ni;
    ni.name = utf8(a->FriendlyName);
    // The IPv4 index is 0 when the adapter does not run IPv4; the IPv6 one then stands in.
    ni.index = a->IfIndex != 0 ? a->IfIndex : a->Ipv6IfIndex;
    ni.up = a->OperStatus == IfOperStatusUp;
    ni.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    // Derived from the adapter's type: loopback, tunnel and PPP links count as unable to
    // broadcast.
    ni.broadcast = !ni.loopback && a->IfType != IF_TYPE_TUNNEL && a->IfType != IF_TYPE_PPP;
    ni.mac.assign(a->PhysicalAddress, a->PhysicalAddress + a->PhysicalAddressLength);
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      InterfaceAddress addr;
      addr.ip = SocketAddressBytes(u->Address.lpSockaddr);
      if (addr.ip.empty()) continue;
      const unsigned bits = u->OnLinkPrefixLength;
      // A prefix longer than the address leaves the mask empty, and with it the broadcast address
      // below.
      if (bits <= addr.ip.size() * 8) addr.mask = prefixMask(addr.ip.size(), bits);
      if (addr.ip.size() == 4 && ni.broadcast && !addr.mask.empty()) {
        addr.broadcast.resize(4);
        for (std::size_t i = 0; i < 4; ++i) {
          // Sets the host bits to one: address byte 5 under mask byte 0xf0 gives 5 | 0x0f = 15.
          // The cast drops the high bits that ~ sets in the promoted int.
          addr.broadcast[i] = static_cast<std::uint8_t>(addr.ip[i] | ~addr.mask[i]);
        }
      }
      ni.addresses.push_back(std::move(addr));
    }
    out.push_back(std::move(ni));
  }
  return {};
}

}  // namespace corvane::platform::os
