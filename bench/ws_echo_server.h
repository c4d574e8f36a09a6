// A bare WebSocket echo server on loopback (Boost.Beast, one I/O thread,
// one strand per connection, TCP_NODELAY as the host sets it): the anchor
// for what a round trip costs without our protocol and channel.
#pragma once

#include <memory>

#include "util/error.h"

namespace corvane::bench {

class WsEchoServer {
 public:
  static Result<std::unique_ptr<WsEchoServer>> Start();
  ~WsEchoServer();  // stops the I/O thread; open connections are dropped
  WsEchoServer(const WsEchoServer&) = delete;
  WsEchoServer& operator=(const WsEchoServer&) = delete;

  int port() const { return port_; }

 private:
  WsEchoServer();
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace corvane::bench
