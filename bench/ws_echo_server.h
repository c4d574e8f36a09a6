// A bare WebSocket echo server on loopback (Boost.Beast, `threads` I/O
// threads on one io_context, one strand per connection, TCP_NODELAY as the
// host sets it): the anchor for what a round trip, an idle connection or a
// held WebSocket costs without our protocol and channel.
#pragma once

#include <memory>

#include "util/error.h"

namespace corvane::bench {

class WsEchoServer {
 public:
  static Result<std::unique_ptr<WsEchoServer>> Start(int threads = 1);
  ~WsEchoServer();  // stops the I/O threads; open connections are dropped
  WsEchoServer(const WsEchoServer&) = delete;
  WsEchoServer& operator=(const WsEchoServer&) = delete;

  int port() const { return port_; }

 private:
  explicit WsEchoServer(int threads);
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace corvane::bench
