// Admission of a new connection. The server runs its Handshake on every
// connection before the message loop; a connection that is not admitted is
// closed.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

namespace corvane::host {

class ClientConn;

class Handshake {
 public:
  virtual ~Handshake() = default;
  // Runs on the connection's strand. Answers true once the device is admitted
  // (authed set under the clients lock, and the acknowledgement written).
  virtual boost::asio::awaitable<bool> perform(ClientConn& conn) = 0;
};

// Refuses every device: the connection closes without an answer.
std::shared_ptr<Handshake> NewRefusingHandshake();

}  // namespace corvane::host
