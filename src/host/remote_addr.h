// How a peer's address is written: IPv4-mapped IPv6 addresses (what a
// dual-stack listener reports for IPv4 peers) as IPv4.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <string>

namespace corvane::host {

// The IP text of `ep`.
std::string HostOf(const boost::asio::ip::tcp::endpoint& ep);
// The IP text of the socket's peer; empty when it has none.
std::string RemoteHost(const boost::asio::ip::tcp::socket& sock);
// "host:port" of the socket's peer ("[v6]:port" for IPv6); empty when it has none.
std::string FormatRemoteAddr(const boost::asio::ip::tcp::socket& sock);

}  // namespace corvane::host
