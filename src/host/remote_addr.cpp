#include "host/remote_addr.h"

#include <fmt/format.h>

namespace corvane::host {

namespace asio = boost::asio;

namespace {

asio::ip::address unmapped(asio::ip::address addr) {
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  return addr;
}

}  // namespace

std::string HostOf(const asio::ip::tcp::endpoint& ep) { return unmapped(ep.address()).to_string(); }

std::string RemoteHost(const asio::ip::tcp::socket& sock) {
  boost::system::error_code ec;
  auto ep = sock.remote_endpoint(ec);
  return ec ? std::string() : HostOf(ep);
}

std::string FormatRemoteAddr(const asio::ip::tcp::socket& sock) {
  boost::system::error_code ec;
  auto ep = sock.remote_endpoint(ec);
  if (ec) return {};
  auto addr = unmapped(ep.address());
  return addr.is_v6() ? fmt::format("[{}]:{}", addr.to_string(), ep.port())
                      : fmt::format("{}:{}", addr.to_string(), ep.port());
}

}  // namespace corvane::host
