// The computer's network interfaces and their addresses, as the system lists
// them. One source file per system (net_interfaces_posix.cpp over
// getifaddrs, net_interfaces_win.cpp over GetAdaptersAddresses); the rules
// that pick addresses or wake targets out of the list live in portable code.
//
// Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace corvane::platform::os {

// One address of an interface.
struct InterfaceAddress {
  // The address bytes as the system gives them: 4 for IPv4, 16 for IPv6
  // (an IPv4-mapped IPv6 address stays 16 bytes; callers decide what it is).
  std::vector<std::uint8_t> ip;
  // The netmask, as many bytes as the system gives (normally as long as
  // `ip`); empty for a bare address without one.
  std::vector<std::uint8_t> mask;
  // The broadcast address the system keeps for an IPv4 address on a
  // broadcast-capable interface (4 bytes), else empty.
  std::vector<std::uint8_t> broadcast;
};

// One network interface.
struct NetInterface {
  // The interface's name: "eth0", "wlan0" on Linux; the adapter's friendly
  // name ("Ethernet", "Wi-Fi") as UTF-8 on Windows.
  std::string name;
  // The system's interface index (0 when unknown).
  unsigned index = 0;
  bool up = false;         // administratively up
  bool loopback = false;   // a loopback interface
  bool broadcast = false;  // able to send broadcasts
  // The system marks it as a wireless interface (Linux: /sys/class/net/<name>/wireless
  // exists). False where the system has no such marker (Windows).
  bool wireless = false;
  // The hardware address as the system gives it: 6 bytes for Ethernet and
  // Wi-Fi, 8 for an EUI-64 one, empty when it has none.
  std::vector<std::uint8_t> mac;
  // IPv4 and IPv6 addresses in the system's order.
  std::vector<InterfaceAddress> addresses;
};

// Lists the interfaces in the system's order, one entry per interface with
// all of its addresses. An error leaves `out` empty.
std::error_code ListInterfaces(std::vector<NetInterface>& out);

}  // namespace corvane::platform::os
