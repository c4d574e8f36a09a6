// LAN discovery beacons: one UDP datagram holding one JSON object. Hosts
// announce themselves to the IPv4 broadcast address every few seconds and
// answer the queries that clients send; both carry the host's description.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json_marks.h"
#include "protocol/records.h"
#include "util/error.h"

namespace corvane::net {

inline constexpr char kBeaconMagic[] = "CORVANE_V1";
inline constexpr char kBeaconAnnounce[] = "announce";
inline constexpr char kBeaconQuery[] = "query";
inline constexpr std::uint16_t kBeaconPort = 7891;
// Datagrams are read into a buffer of this size; longer ones are cut there.
inline constexpr std::size_t kBeaconMaxRead = 4096;
inline constexpr std::chrono::milliseconds kBeaconPeriod{3000};

struct Beacon {
  std::string magic;
  std::string kind;
  std::optional<protocol::HostInfo> host;  // in announcements
  bool operator==(const Beacon&) const = default;
};
BOOST_DESCRIBE_STRUCT(Beacon, (), (magic, kind, host))
CORVANE_JSON_OMIT_EMPTY(Beacon, "host")

// The announcement of `info`.
std::string EncodeAnnouncement(const protocol::HostInfo& info);
// A query, as clients send it.
std::string EncodeQuery();
// A datagram read as a beacon of ours: nullopt when it is not JSON of the
// beacon's shape or its magic is not exactly kBeaconMagic.
std::optional<Beacon> DecodeBeacon(std::string_view datagram);

struct AdvertiserOptions {
  // The socket's own address and port (0: any free port).
  std::string bindAddress = "0.0.0.0";
  std::uint16_t port = kBeaconPort;
  // Where announcements go.
  std::string announceAddress = "255.255.255.255";
  std::uint16_t announcePort = kBeaconPort;
  std::chrono::milliseconds period = kBeaconPeriod;
};

// Announces the host at once and then every period, and answers each query
// with an announcement to the address and port it came from. `info` is
// called afresh for every announcement, on the advertiser's own thread.
class Advertiser {
 public:
  using InfoFn = std::function<protocol::HostInfo()>;

  // Binds the socket and starts; the bind error comes back at once.
  static Result<std::unique_ptr<Advertiser>> Start(InfoFn info, AdvertiserOptions opts = {});
  // Stops.
  ~Advertiser();
  Advertiser(const Advertiser&) = delete;
  Advertiser& operator=(const Advertiser&) = delete;

  // Closes the socket and returns once no announcement is sent any more.
  // Any thread but the advertiser's own (info must not call it); later calls
  // do nothing.
  void Stop();

  // The bound port.
  std::uint16_t port() const;

 private:
  struct Impl;
  explicit Advertiser(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::net
