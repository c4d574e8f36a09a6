// One accepted TCP connection of the HTTP server: plain requests, or the
// upgrade to the WebSocket of a client connection.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <optional>

#include "host/http_routes.h"
#include "host/preadmission_limit.h"

namespace corvane::conn {
class TaskPool;
}

namespace corvane::host {

class HttpTracker;
struct ConnEnv;

struct HttpContext {
  HttpTracker* tracker = nullptr;
  conn::TaskPool* pool = nullptr;
  HttpRoutes routes;
  const ConnEnv* connEnv = nullptr;
};

// Serves the socket until it closes; runs on the socket's loop. `ticket`
// counts it among the connections not admitted yet.
boost::asio::awaitable<void> serveHttpConnection(HttpContext& ctx,
                                                 boost::asio::ip::tcp::socket sock,
                                                 std::optional<PreAdmissionTicket> ticket);

}  // namespace corvane::host
