// The port-forward multiplexer of one admitted connection: port_open,
// port_data, port_ack and port_close.
//
// Each forwarded TCP connection is a stream with a client-chosen id, dialled
// on the host's loopback only (whatever port the client names, never another
// address). Its bytes travel as port_data in both directions, each direction
// with a credit window of 256 KiB that port_ack returns: the host never
// sends more than the client's credit, and never holds more than 256 KiB of
// a stream's client data that the service has not taken yet (a client that
// sends beyond its credit loses that stream with "flow control violated").
//
// Everything runs on the connection's loop: the handlers (inline on the
// reader), the dials, and per stream one reading and one writing coroutine
// over Asio sockets; no thread of its own and no lock. Bulk data leaves most
// of the connection's control queue to answers and broadcasts.
//
// A client's orderly port_close ends only its sending direction: what it
// sent before is written, the service sees the end of its input, and its
// answer still comes back until it closes its side (then port_close without
// error). Closing the connection closes every stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "conn/feature.h"
#include "protocol/json_marks.h"

namespace corvane::portfwd {

inline constexpr std::size_t kMaxStreams = 64;
inline constexpr std::size_t kWindow = 262144;
inline constexpr std::size_t kMaxBlock = 16384;
inline constexpr std::size_t kMaxStreamID = 64;
// Dials that may be under way at once beside the open streams: a client
// cannot hold more sockets of the host than twice the stream limit.
inline constexpr std::size_t kMaxOpening = 64;

inline constexpr char kFlowControlViolated[] = "flow control violated";
inline constexpr char kConnectionClosed[] = "port forwarding: connection closed";
inline constexpr char kTooManyConnections[] = "port forwarding: too many connections";

// The "already open" text for stream `id`.
std::string AlreadyOpenText(std::string_view id);

class Mux final : public conn::Feature {
 public:
  explicit Mux(const conn::FeatureContext& ctx);
  ~Mux() override;
  Mux(const Mux&) = delete;
  Mux& operator=(const Mux&) = delete;

  // Closes every stream without notice; later port_open requests fail with
  // kConnectionClosed. Any thread: the work runs on the connection's loop.
  void close() override;

  // The handlers, on the connection's loop.
  void HandleOpen(std::string_view streamID, std::int64_t port);
  void HandleData(std::string_view streamID, protocol::Bytes&& block);
  void HandleAck(std::string_view streamID, std::int64_t bytes);
  void HandleClose(std::string_view streamID, std::string_view error);

  // A stream's accounting as it stands, for tests; on the loop.
  struct StreamState {
    std::size_t credit = 0;  // bytes the host may still send to the client
    std::size_t queued = 0;  // client bytes not yet written to the service
    bool eof = false;        // the client ended its sending direction
  };
  std::optional<StreamState> state(std::string_view streamID) const;
  std::size_t streamCount() const { return streams_.size(); }

 private:
  struct Stream;
  using StreamPtr = std::shared_ptr<Stream>;

  boost::asio::awaitable<void> open(std::shared_ptr<void> keep, std::string id, std::int64_t port);
  boost::asio::awaitable<void> readTask(std::shared_ptr<void> keep, StreamPtr st);
  boost::asio::awaitable<void> writeTask(std::shared_ptr<void> keep, StreamPtr st);
  boost::asio::awaitable<void> sendClose(std::shared_ptr<void> keep, std::string id,
                                         std::string error);
  // Closes `st` once; with `notice` the client hears of it (port_close).
  void closeStream(const StreamPtr& st, bool notice, std::string error = {});
  StreamPtr find(std::string_view id) const;
  void closeAll();

  conn::Session& s_;
  std::map<std::string, StreamPtr, std::less<>> streams_;
  std::size_t opening_ = 0;
  bool closed_ = false;
};

}  // namespace corvane::portfwd
