// Wake-on-LAN: the magic packet of a hardware address, where its copies go,
// the sender that broadcasts them for a list of targets, and the wake
// targets of this computer's own interfaces (which other hosts keep, to wake
// this one later).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/net_interfaces.h"
#include "protocol/records.h"
#include "util/error.h"

namespace corvane::net {

// The error of a send without a single target.
inline constexpr char kNothingToWake[] = "没有可唤醒的网卡";
// The ports the packets go to: discard, then echo (some cards listen there).
inline constexpr std::uint16_t kWakePort = 9;
inline constexpr std::uint16_t kWakeEchoPort = 7;
inline constexpr std::size_t kMagicPacketSize = 102;
inline constexpr int kWakePasses = 3;
inline constexpr std::chrono::milliseconds kWakePassPause{150};

using MagicPacketBytes = std::array<std::uint8_t, kMagicPacketSize>;

// A hardware address in one of the usual forms: six, eight or twenty pairs
// of hex digits separated by ':' or by '-' throughout ("00:1a:2b:3c:4d:5e",
// "00-1A-2B-3C-4D-5E"), or groups of four separated by '.'
// ("001a.2b3c.4d5e"). Its bytes, or "不是网卡地址: "<text>"".
Result<std::vector<std::uint8_t>> ParseHardwareAddress(std::string_view text);

// Six 0xFF bytes, then the 6-byte address sixteen times. An address that does
// not parse or is not 6 bytes long fails as ParseHardwareAddress does.
Result<MagicPacketBytes> MagicPacket(std::string_view mac);

// "host:port" texts a target's packet goes to: the limited broadcast at port
// 9, and unless `broadcast` is empty or itself the limited broadcast, that
// address at port 9 and at port 7 (an address with a colon in brackets).
// `wired` does not change the result.
std::vector<std::string> WakeDestinations(const std::string& broadcast, bool wired);

// Sends one packet to a "host:port" destination whose host is a numeric IPv4
// address, from a fresh unbound socket with broadcasting allowed.
Result<> SendWakePacket(const std::string& destination, std::span<const std::uint8_t> packet);

struct WakeOutcome {
  std::int64_t sent = 0;  // datagrams that went out, over all passes
  std::string error;      // empty when at least one went out
  bool operator==(const WakeOutcome&) const = default;
};

// Sends the packets of a list of targets in three passes 150 ms apart. Its
// parts may be replaced (tests count datagrams without sending any). Any
// thread; Send blocks for the pauses.
class WakeSender {
 public:
  using SendFn = std::function<Result<>(const std::string&, std::span<const std::uint8_t>)>;
  using DestinationsFn = std::function<std::vector<std::string>(const std::string&, bool)>;
  using PauseFn = std::function<void(std::chrono::milliseconds)>;

  struct Parts {
    SendFn send = SendWakePacket;
    DestinationsFn destinations = WakeDestinations;
    PauseFn pause = [](std::chrono::milliseconds d) { SleepFor(d); };
  };

  WakeSender() = default;
  explicit WakeSender(Parts parts) : parts_(std::move(parts)) {}

  // Every pass sends each target's packet to each of its destinations; a
  // target whose address does not parse is skipped. The count of datagrams
  // sent and no error when any went out; else the first error (or
  // kNothingToWake without targets).
  WakeOutcome Send(const std::vector<protocol::WakeTarget>& targets) const;

 private:
  static void SleepFor(std::chrono::milliseconds d);
  Parts parts_;
};

// The interface names of bridges, virtual machines, containers, tunnels and
// Apple's peer-to-peer links: no machine sleeps behind them.
bool SkippedWakeInterface(std::string_view name);

// The wake targets of `ifaces`, in their order: one per interface that is
// up, not loopback, has a 6-byte hardware address and a private IPv4 address
// with a netmask (its first one), unless SkippedWakeInterface. The broadcast
// is that address with the host bits set; wired unless the name starts with
// "wl" or the system marks it wireless.
std::vector<protocol::WakeTarget> WakeTargets(
    const std::vector<platform::os::NetInterface>& ifaces);

// The same for this computer's interfaces; empty when they cannot be listed.
std::vector<protocol::WakeTarget> WakeTargets();

}  // namespace corvane::net
