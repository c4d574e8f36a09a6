// Admission of a new connection. The connection runs its Handshake before
// the message loop; a connection that is not admitted is closed.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "conn/peer.h"
#include "protocol/json_marks.h"
#include "securechan/labels.h"
#include "util/error.h"

namespace corvane::securechan {
class Channel;
}

namespace corvane::host {

class ConnRecordSlot;

using securechan::kKindBinary;
using securechan::kKindText;

// One message as read from the connection (after opening, when sealed).
struct InboundMessage {
  std::uint8_t kind = kKindText;
  std::string data;
};

// What the handshake may do with the connection before admission. Every
// member runs on the connection's loop; one write at a time.
class HandshakeConn {
 public:
  virtual ~HandshakeConn() = default;
  virtual boost::asio::awaitable<Result<InboundMessage>> readMessage() = 0;
  // Encodes and writes one envelope at once (sealed once a channel is set).
  virtual boost::asio::awaitable<Result<>> writeEnvelopeSync(std::string_view type,
                                                             std::string_view requestId,
                                                             const protocol::RawJson& payload) = 0;
  virtual boost::asio::awaitable<Result<>> sendSyncError(std::string_view requestId,
                                                         std::string_view code,
                                                         std::string_view message) = 0;
  // Every later message in both directions is sealed with `ch`.
  virtual void installChannel(std::unique_ptr<securechan::Channel> ch) = 0;
  virtual std::string remoteAddr() const = 0;
};

// The admitted device, handed to the connection once.
struct Admitted {
  conn::Peer peer;
  // The connection-log record; null for a peek. The connection ends it.
  std::shared_ptr<ConnRecordSlot> logRec;
};

class Handshake {
 public:
  virtual ~Handshake() = default;
  // Runs on the connection's loop within the handshake deadline. Answers the
  // admitted device once the acknowledgement was written; nullopt refuses.
  virtual boost::asio::awaitable<std::optional<Admitted>> perform(HandshakeConn& conn) = 0;
};

// Refuses every device: the connection closes without an answer.
std::shared_ptr<Handshake> NewRefusingHandshake();

}  // namespace corvane::host
