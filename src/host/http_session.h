// One accepted TCP connection of the HTTP server: plain requests, or the
// upgrade to a client WebSocket on "/ws".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace corvane::host {

class Server;

boost::asio::awaitable<void> serveHttpConnection(Server& srv, boost::asio::ip::tcp::socket sock);

}  // namespace corvane::host
