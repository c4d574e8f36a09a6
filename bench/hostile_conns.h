// Many connections that never finish their first message: each asks for the
// WebSocket upgrade at /ws and, once upgraded, sends the start of a frame
// that announces more bytes than it will ever send, then holds the
// connection open. Plain non-blocking sockets on loopback, one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "util/error.h"

namespace corvane::bench {

struct HostileOptions {
  int port = 0;
  int connections = 0;
  std::size_t announcedBytes = 0;  // the frame's payload length field
  std::size_t sentBytes = 0;       // how much of that payload is sent
  std::chrono::seconds limit{15};  // for opening, upgrading and sending
};

class HostileConnections {
 public:
  // Fails only when no socket could be made at all; a host that refuses,
  // closes or never answers some connections shows in the counts.
  static Result<std::unique_ptr<HostileConnections>> Open(const HostileOptions& opt);
  ~HostileConnections();  // closes every socket
  HostileConnections(const HostileConnections&) = delete;
  HostileConnections& operator=(const HostileConnections&) = delete;

  int opened() const { return opened_; }      // sockets connected
  int upgraded() const { return upgraded_; }  // answered 101 Switching Protocols
  int fullySent() const { return fullySent_; }
  // Connections that the host has not closed so far.
  int StillOpen() const;
  // Why fewer sockets than asked were opened, if so.
  const std::string& openError() const { return openError_; }

  struct Conn;  // one socket and where it is in its script

 private:
  HostileConnections() = default;
  std::vector<Conn> conns_;
  int opened_ = 0;
  int upgraded_ = 0;
  int fullySent_ = 0;
  std::string openError_;
};

}  // namespace corvane::bench
