// The rules that read addresses and wake targets off an interface list, on
// lists made up here.
#include <gtest/gtest.h>

#include "net/addresses.h"
#include "net/wake.h"

namespace corvane::net {
namespace {

using platform::os::InterfaceAddress;
using platform::os::NetInterface;
using Bytes = std::vector<std::uint8_t>;

InterfaceAddress V4(Bytes ip, Bytes mask = {255, 255, 255, 0}) {
  return {.ip = std::move(ip), .mask = std::move(mask), .broadcast = {}};
}
// Builds the 16-byte form ::ffff:a.b.c.d: ten zero bytes, two of 0xFF, then the four IPv4 bytes.
// The mask goes in as given, so a caller that wants one has to pass it for the 16-byte address.
InterfaceAddress Mapped(Bytes v4, Bytes mask) {
  Bytes ip(10, 0);
  ip.push_back(0xFF);
  ip.push_back(0xFF);
  ip.insert(ip.end(), v4.begin(), v4.end());
  return {.ip = ip, .mask = std::move(mask), .broadcast = {}};
}
InterfaceAddress V6(Bytes ip) {
  return {.ip = std::move(ip), .mask = Bytes(16, 0xFF), .broadcast = {}};
}

// Must stay the same six bytes as kMacText, which the wanted targets spell out as lower-case hex
// with colons.
const Bytes kMac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

// Gives an interface that qualifies as far as its flags go. The loopback and wireless flags keep
// the defaults of NetInterface, and tests change a flag afterwards to rule the interface out.
NetInterface Itf(std::string name, std::vector<InterfaceAddress> addrs, Bytes mac = kMac) {
  NetInterface n;
  n.name = std::move(name);
  n.up = true;
  n.broadcast = true;
  n.mac = std::move(mac);
  n.addresses = std::move(addrs);
  return n;
}

TEST(LocalIPv4AddressesTest, SortedOnceWithoutLoopbackAndLinkLocal) {
  auto lo = Itf("lo", {V4({127, 0, 0, 1}, {255, 0, 0, 0})});
  lo.loopback = true;
  // The address itself would be listed, so its absence from the result shows that the up flag is
  // what counts.
  auto down = Itf("eth9", {V4({10, 9, 9, 9})});
  down.up = false;
  std::vector<NetInterface> list = {
      lo,
      Itf("eth0",
          {V4({192, 168, 1, 20}), V6(Bytes(16, 0x20)), V4({169, 254, 3, 4}, {255, 255, 0, 0})}),
      Itf("eth1", {V4({10, 0, 0, 5}, {255, 0, 0, 0}), V4({192, 168, 1, 20})}),
      // A loopback address on an ordinary interface is still left out.
      Itf("dummy0", {V4({127, 0, 0, 2}), Mapped({172, 16, 0, 9}, Bytes(16, 0xFF))}),
      // A bare address without a netmask counts.
      Itf("tun0", {{.ip = {100, 64, 0, 1}, .mask = {}, .broadcast = {}}}),
      down,
  };
  EXPECT_EQ(LocalIPv4Addresses(list),
            (std::vector<std::string>{"10.0.0.5", "100.64.0.1", "172.16.0.9", "192.168.1.20"}));
}

// Sixteen bytes count as IPv4 if they start with the mapped prefix; three bytes or none give
// nullopt rather than a padded address.
TEST(AsIPv4Test, FourBytesOrMappedOnly) {
  EXPECT_EQ(AsIPv4({1, 2, 3, 4}), (IPv4{1, 2, 3, 4}));
  EXPECT_EQ(AsIPv4(Mapped({1, 2, 3, 4}, {}).ip), (IPv4{1, 2, 3, 4}));
  Bytes compat(12, 0);  // ::1.2.3.4 is not mapped
  compat.insert(compat.end(), {1, 2, 3, 4});
  EXPECT_EQ(AsIPv4(compat), std::nullopt);
  EXPECT_EQ(AsIPv4({1, 2, 3}), std::nullopt);
  EXPECT_EQ(AsIPv4({}), std::nullopt);
}

// An empty `want` means that the interface must yield no target.
struct TargetCase {
  std::string name;
  NetInterface itf;
  std::vector<protocol::WakeTarget> want;
};

// This helper and the two after it take the interface by value and return the changed copy, so
// they can be wrapped around Itf inside the case table.
NetInterface Wireless(NetInterface n) {
  n.wireless = true;
  return n;
}
NetInterface Loopback(NetInterface n) {
  n.loopback = true;
  return n;
}
NetInterface Down(NetInterface n) {
  n.up = false;
  return n;
}

const std::string kMacText = "00:1a:2b:3c:4d:5e";

class WakeTargetsTest : public ::testing::TestWithParam<TargetCase> {};

// Compares the whole list, so a second target for another address of the same interface would fail
// too.
TEST_P(WakeTargetsTest, OneTargetPerQualifyingInterface) {
  const TargetCase& c = GetParam();
  EXPECT_EQ(WakeTargets({c.itf}), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Interfaces, WakeTargetsTest,
    ::testing::Values(
        TargetCase{"ethernet_is_wired",
                   Itf("Ethernet", {V4({192, 168, 1, 20})}),
                   {{kMacText, "192.168.1.255", true}}},
        TargetCase{"wlan0_is_not_wired",
                   Itf("wlan0", {V4({192, 168, 1, 21})}),
                   {{kMacText, "192.168.1.255", false}}},
        TargetCase{"marked_wireless_is_not_wired",
                   Wireless(Itf("eth0", {V4({10, 1, 2, 3}, {255, 255, 0, 0})})),
                   {{kMacText, "10.1.255.255", false}}},
        TargetCase{"class_a_mask",
                   Itf("eth0", {V4({10, 1, 2, 3}, {255, 0, 0, 0})}),
                   {{kMacText, "10.255.255.255", true}}},
        TargetCase{"odd_mask",
                   Itf("eth0", {V4({172, 20, 5, 9}, {255, 255, 255, 240})}),
                   {{kMacText, "172.20.5.15", true}}},
        TargetCase{"mapped_address_takes_the_last_four_mask_bytes",
                   Itf("eth0", {Mapped({192, 168, 7, 1}, {255, 255, 255, 255, 255, 255, 255, 255,
                                                          255, 255, 255, 255, 255, 255, 0, 0})}),
                   {{kMacText, "192.168.255.255", true}}},
        TargetCase{"first_private_address_wins",
                   Itf("eth0", {V6(Bytes(16, 0xFD)), V4({8, 8, 8, 8}), V4({10, 0, 0, 1}),
                                V4({192, 168, 0, 1})}),
                   {{kMacText, "10.0.0.255", true}}},
        TargetCase{"only_public_address", Itf("eth0", {V4({8, 8, 4, 4})}), {}},
        TargetCase{"only_link_local", Itf("eth0", {V4({169, 254, 3, 4}, {255, 255, 0, 0})}), {}},
        TargetCase{
            "just_outside_172_16_12", Itf("eth0", {V4({172, 32, 0, 1}), V4({172, 15, 0, 1})}), {}},
        TargetCase{"bare_address_without_mask",
                   Itf("eth0", {{.ip = {192, 168, 1, 5}, .mask = {}, .broadcast = {}}}),
                   {}},
        TargetCase{"eight_byte_hardware_address",
                   Itf("eth0", {V4({192, 168, 1, 5})}, {1, 2, 3, 4, 5, 6, 7, 8}),
                   {}},
        TargetCase{"no_hardware_address", Itf("eth0", {V4({192, 168, 1, 5})}, {}), {}},
        TargetCase{"loopback", Loopback(Itf("eth0", {V4({192, 168, 1, 5})})), {}},
        TargetCase{"down", Down(Itf("eth0", {V4({192, 168, 1, 5})})), {}},
        TargetCase{"docker_bridge", Itf("docker0", {V4({172, 17, 0, 1})}), {}},
        TargetCase{"bridge_dash", Itf("br-1f2e", {V4({172, 18, 0, 1})}), {}},
        TargetCase{"veth", Itf("veth12ab", {V4({172, 17, 0, 1})}), {}},
        TargetCase{"tailscale", Itf("tailscale0", {V4({10, 1, 1, 1})}), {}},
        TargetCase{"wireguard", Itf("wg0", {V4({10, 2, 2, 2})}), {}},
        TargetCase{"ap_prefix", Itf("ap1", {V4({192, 168, 2, 1})}), {}}),
    [](const auto& info) { return info.param.name; });

// eth1 stands before eth0 on purpose: a sort by name or by address would swap the two targets. The
// skipped virbr0 between them must leave no gap.
TEST(WakeTargetsTest, KeepsTheInterfaceOrder) {
  auto list = std::vector<NetInterface>{
      Itf("eth1", {V4({192, 168, 2, 2})}, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01}),
      Itf("virbr0", {V4({192, 168, 122, 1})}),
      Itf("eth0", {V4({192, 168, 1, 2})}, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x02}),
  };
  EXPECT_EQ(WakeTargets(list),
            (std::vector<protocol::WakeTarget>{{"aa:bb:cc:dd:ee:01", "192.168.2.255", true},
                                               {"aa:bb:cc:dd:ee:02", "192.168.1.255", true}}));
}

// One name for each prefix, so a prefix added to the rule needs a name here and in the title's
// count.
TEST(SkippedWakeInterfaceTest, TheFourteenPrefixes) {
  for (auto n : {"bridge0", "vmnet8", "vboxnet0", "docker0", "veth1", "virbr0", "awdl0", "llw0",
                 "anpi0", "ap1", "utun3", "tailscale0", "wg0", "br-abc"}) {
    EXPECT_TRUE(SkippedWakeInterface(n)) << n;
  }
  for (auto n : {"eth0", "enp3s0", "wlan0", "Ethernet", "Wi-Fi", "en0", "bond0", "br0x"}) {
    // "br0x" has no dash after "br": not a bridge name of the list.
    EXPECT_FALSE(SkippedWakeInterface(n)) << n;
  }
}

}  // namespace
}  // namespace corvane::net
