#include "net/wake.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <thread>

#include "net/addresses.h"
#include "util/quote.h"

namespace corvane::net {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two hex digits at `s[at]`.
bool HexPair(std::string_view s, std::size_t at, std::uint8_t& out) {
  if (at + 2 > s.size()) return false;
  int hi = HexDigit(s[at]), lo = HexDigit(s[at + 1]);
  if (hi < 0 || lo < 0) return false;
  out = static_cast<std::uint8_t>(hi << 4 | lo);
  return true;
}

bool KnownLength(std::size_t n) { return n == 6 || n == 8 || n == 20; }

}  // namespace

Result<std::vector<std::uint8_t>> ParseHardwareAddress(std::string_view s) {
  auto bad = [&] { return Fail("不是网卡地址: " + util::Quote(s)); };
  if (s.size() < 14) return bad();
  std::vector<std::uint8_t> hw;
  if (s[2] == ':' || s[2] == '-') {
    // xx:xx:xx:xx:xx:xx
    const char sep = s[2];
    if ((s.size() + 1) % 3 != 0) return bad();
    const std::size_t n = (s.size() + 1) / 3;
    if (!KnownLength(n)) return bad();
    hw.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t at = i * 3;
      if (!HexPair(s, at, hw[i])) return bad();
      if (i + 1 < n && s[at + 2] != sep) return bad();
    }
  } else if (s[4] == '.') {
    // xxxx.xxxx.xxxx
    if ((s.size() + 1) % 5 != 0) return bad();
    const std::size_t n = 2 * (s.size() + 1) / 5;
    if (!KnownLength(n)) return bad();
    hw.resize(n);
    for (std::size_t i = 0; i < n; i += 2) {
      const std::size_t at = i / 2 * 5;
      if (!HexPair(s, at, hw[i]) || !HexPair(s, at + 2, hw[i + 1])) return bad();
      if (i + 2 < n && s[at + 4] != '.') return bad();
    }
  } else {
    return bad();
  }
  return hw;
}

Result<MagicPacketBytes> MagicPacket(std::string_view mac) {
  auto hw = ParseHardwareAddress(mac);
  if (!hw) return std::unexpected(hw.error());
  if (hw->size() != 6) return Fail("不是网卡地址: " + util::Quote(mac));
  MagicPacketBytes p;
  std::fill(p.begin(), p.begin() + 6, 0xFF);
  for (std::size_t i = 0; i < 16; ++i) std::copy(hw->begin(), hw->end(), p.begin() + 6 + 6 * i);
  return p;
}

std::vector<std::string> WakeDestinations(const std::string& broadcast, bool /*wired*/) {
  std::vector<std::string> out = {"255.255.255.255:" + std::to_string(kWakePort)};
  if (broadcast.empty() || broadcast == "255.255.255.255") return out;
  const std::string host =
      broadcast.find(':') != std::string::npos ? "[" + broadcast + "]" : broadcast;
  out.push_back(host + ":" + std::to_string(kWakePort));
  out.push_back(host + ":" + std::to_string(kWakeEchoPort));
  return out;
}

Result<> SendWakePacket(const std::string& destination, std::span<const std::uint8_t> packet) {
  auto fail = [&](const std::string& why) { return Fail("udp " + destination + ": " + why); };
  const auto colon = destination.rfind(':');
  if (colon == std::string::npos) return fail("missing port in address");
  std::string host = destination.substr(0, colon);
  const std::string port = destination.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  unsigned long p = 0;
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != port.npos ||
      (p = std::stoul(port)) > 65535) {
    return fail("invalid port");
  }
  // Numbers only: a name in a client's target never starts a lookup.
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(host, ec);
  if (!ec && addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  if (ec || !addr.is_v4()) return fail("not an IPv4 address");
  asio::io_context ioc(1);
  udp::socket sock(ioc);
  if (sock.open(udp::v4(), ec); ec) return fail(ec.message());
  if (sock.set_option(asio::socket_base::broadcast(true), ec); ec) return fail(ec.message());
  sock.send_to(asio::buffer(packet.data(), packet.size()),
               udp::endpoint(addr, static_cast<unsigned short>(p)), 0, ec);
  if (ec) return fail(ec.message());
  sock.close(ec);
  return {};
}

void WakeSender::SleepFor(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

WakeOutcome WakeSender::Send(const std::vector<protocol::WakeTarget>& targets) const {
  std::int64_t sent = 0;
  std::string firstError;
  for (int pass = 0; pass < kWakePasses; ++pass) {
    if (pass > 0) parts_.pause(kWakePassPause);
    for (const auto& t : targets) {
      auto packet = MagicPacket(t.mac);
      if (!packet) {
        if (firstError.empty()) firstError = packet.error().text;
        continue;
      }
      for (const auto& dest : parts_.destinations(t.broadcast, t.wired)) {
        if (auto r = parts_.send(dest, *packet); r) {
          ++sent;
        } else if (firstError.empty()) {
          firstError = r.error().text;
        }
      }
    }
  }
  if (sent > 0) return {sent, ""};
  if (firstError.empty()) firstError = kNothingToWake;
  return {0, firstError};
}

bool SkippedWakeInterface(std::string_view name) {
  static constexpr std::string_view kPrefixes[] = {
      "bridge", "vmnet", "vboxnet", "docker", "veth",      "virbr", "awdl",
      "llw",    "anpi",  "ap",      "utun",   "tailscale", "wg",    "br-"};
  for (auto p : kPrefixes)
    if (name.starts_with(p)) return true;
  return false;
}

namespace {

bool PrivateIPv4(const IPv4& ip) {
  return ip[0] == 10 || (ip[0] == 172 && (ip[1] & 0xF0) == 16) || (ip[0] == 192 && ip[1] == 168);
}

std::string LowerHexMac(const std::vector<std::uint8_t>& mac) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < mac.size(); ++i) {
    if (i) s += ':';
    s += kHex[mac[i] >> 4];
    s += kHex[mac[i] & 0xF];
  }
  return s;
}

}  // namespace

std::vector<protocol::WakeTarget> WakeTargets(
    const std::vector<platform::os::NetInterface>& ifaces) {
  std::vector<protocol::WakeTarget> out;
  for (const auto& itf : ifaces) {
    if (!itf.up || itf.loopback || itf.mac.size() != 6) continue;
    if (SkippedWakeInterface(itf.name)) continue;
    for (const auto& a : itf.addresses) {
      if (a.mask.size() < 4) continue;
      auto ip = AsIPv4(a.ip);
      if (!ip || !PrivateIPv4(*ip)) continue;
      // The host bits come from the last four bytes of the mask (an IPv4
      // address in IPv6 form has a 16-byte one).
      const std::size_t m = a.mask.size() - 4;
      IPv4 bcast;
      for (std::size_t i = 0; i < 4; ++i) {
        bcast[i] = static_cast<std::uint8_t>((*ip)[i] | ~a.mask[m + i]);
      }
      out.push_back({.mac = LowerHexMac(itf.mac),
                     .broadcast = Dotted(bcast),
                     .wired = !itf.name.starts_with("wl") && !itf.wireless});
      break;
    }
  }
  return out;
}

std::vector<protocol::WakeTarget> WakeTargets() {
  std::vector<platform::os::NetInterface> ifaces;
  if (platform::os::ListInterfaces(ifaces)) return {};
  return WakeTargets(ifaces);
}

}  // namespace corvane::net
