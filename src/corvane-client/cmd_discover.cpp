// "discover [-seconds N] [-count N]": listens for the beacons of hosts on the
// local network (after one query that asks them to answer at once) for N
// seconds, 3 by default, or until N hosts were heard, and prints one line per
// host: its id, name, address and port, system. Needs no HOST:PORT. Exit
// status 1 when no host was heard.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <string>

#include "commands.h"
#include "net/beacon.h"

namespace corvane::cli {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

struct Heard {
  std::string address;  // the beacon's source
  protocol::HostInfo info;
};

}  // namespace

int Discover(const Context&, std::span<const std::string> args) {
  std::int64_t seconds = 3, count = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::int64_t* into = (a == "-seconds" || a == "--seconds") ? &seconds
                         : (a == "-count" || a == "--count")   ? &count
                                                               : nullptr;
    if (!into || ++i >= args.size()) return 2;
    auto v = ParseInt(args[i]);
    if (!v || *v < 0 || *v > 3600) return 2;
    *into = *v;
  }

  asio::io_context ioc(1);
  udp::socket sock(ioc);
  boost::system::error_code ec;
  sock.open(udp::v4(), ec);
  if (!ec) sock.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) sock.set_option(asio::socket_base::broadcast(true), ec);
  if (!ec) sock.bind(udp::endpoint(asio::ip::address_v4::any(), net::kBeaconPort), ec);
  if (ec) {
    return Fail("listen udp4 0.0.0.0:" + std::to_string(net::kBeaconPort) + ": " + ec.message());
  }
  // Hosts answer a query at once instead of at their next announcement.
  const std::string query = net::EncodeQuery();
  sock.send_to(asio::buffer(query),
               udp::endpoint(asio::ip::address_v4::broadcast(), net::kBeaconPort), 0, ec);

  std::map<std::string, Heard> hosts;  // by host id
  // An announcement carries a whole HostInfo: room for the largest datagram.
  std::string buf(65536, '\0');
  udp::endpoint from;
  asio::steady_timer deadline(ioc, std::chrono::seconds(seconds));
  deadline.async_wait([&](const boost::system::error_code& e) {
    if (!e) sock.close();
  });
  std::function<void(const boost::system::error_code&, std::size_t)> onRead =
      [&](const boost::system::error_code& e, std::size_t n) {
        if (e) {
          if (!sock.is_open()) return;
          if (e == asio::error::connection_reset || e == asio::error::connection_refused ||
              e == asio::error::message_size) {
            sock.async_receive_from(asio::buffer(buf), from, onRead);
          }
          return;
        }
        auto b = net::DecodeBeacon(std::string_view(buf.data(), n));
        if (b && b->kind == net::kBeaconAnnounce && b->host && !b->host->host_id.empty()) {
          hosts[b->host->host_id] = Heard{from.address().to_string(), *b->host};
          if (count > 0 && static_cast<std::int64_t>(hosts.size()) >= count) {
            deadline.cancel();
            sock.close();
            return;
          }
        }
        sock.async_receive_from(asio::buffer(buf), from, onRead);
      };
  sock.async_receive_from(asio::buffer(buf), from, onRead);
  ioc.run();

  if (hosts.empty()) return Fail("no hosts heard");
  for (const auto& [id, h] : hosts) {
    std::cout << Printable(id) << "  " << Printable(h.info.hostname) << "  " << h.address << ":"
              << h.info.port << "  " << Printable(h.info.os) << "/" << Printable(h.info.arch)
              << "\n";
  }
  return 0;
}

}  // namespace corvane::cli
