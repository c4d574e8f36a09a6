// A Wire over an accepted Beast WebSocket.
#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <memory>

#include "host/wire.h"

namespace corvane::host {

using WsStream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

std::unique_ptr<Wire> NewWebSocketWire(WsStream ws);

}  // namespace corvane::host
