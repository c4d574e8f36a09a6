// One client connection: from the WebSocket upgrade until it closes.
//
// Every coroutine of a connection (reader, writer, deadline watchdog) runs on
// the connection's own strand, the executor of its socket. Other threads reach
// the connection only through the thread-safe entry points: sendEnvelope,
// the frame queues, close, and the admission fields under the server's
// clients lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "host/conn_log.h"
#include "host/out_queue.h"
#include "protocol/envelope.h"
#include "protocol/json_marks.h"
#include "protocol/records.h"
#include "securechan/labels.h"
#include "util/error.h"

namespace corvane::securechan {
class Channel;
}

namespace corvane::host {

class Server;

namespace asio = boost::asio;
namespace beast = boost::beast;

using WsStream = beast::websocket::stream<beast::tcp_stream>;

// Largest message a connection may send before it is admitted: above the
// largest legitimate "hello" or "hello_auth" carrying a 64-record chain tail
// (about 650 KiB with ML-DSA keys and signatures in base64).
inline constexpr std::size_t kPreAdmissionMessageLimit = 1 << 20;
// Largest message after admission: above the largest file chunk or voice clip.
inline constexpr std::size_t kAdmittedMessageLimit = 64u << 20;

inline constexpr auto kHandshakeDeadline = std::chrono::seconds(20);
inline constexpr auto kWriteDeadline = std::chrono::seconds(20);
inline constexpr auto kControlQueueWait = std::chrono::milliseconds(3000);
inline constexpr auto kWriterTick = std::chrono::milliseconds(40);
inline constexpr std::int32_t kJpegInFlightWindow = 2;
inline constexpr std::int64_t kInFlightExpiryMs = 1200;

using securechan::kKindBinary;
using securechan::kKindText;

// One message as read from the connection (after opening, when sealed).
struct InboundMessage {
  std::uint8_t kind = kKindText;
  std::string data;
};

class ClientConn : public std::enable_shared_from_this<ClientConn> {
 public:
  ClientConn(Server& srv, WsStream ws);
  ~ClientConn();
  ClientConn(const ClientConn&) = delete;
  ClientConn& operator=(const ClientConn&) = delete;

  // serveWSConn: runs the handshake, then the reader loop, until the
  // connection closes. Runs on the connection's strand.
  asio::awaitable<void> serve();

  // Queues one control envelope, waiting at most 3 s for room. Safe from any
  // thread except the connection's own strand (use asyncSendEnvelope there).
  Result<> sendEnvelope(const std::string& type, const std::string& requestId,
                        const protocol::RawJson& payload);
  // The same for code running on the connection's strand: waits without
  // blocking the strand, so the writer keeps draining meanwhile.
  // Coroutine arguments are views: callers keep them alive across the await
  // (and bind no temporaries in the co_await expression, which g++ 12
  // destroys twice).
  asio::awaitable<Result<>> asyncSendEnvelope(std::string_view type, std::string_view requestId,
                                              const protocol::RawJson& payload);
  // Queues an envelope that is already encoded (broadcasts encode once).
  Result<> sendEncodedEnvelope(std::string bytes);
  void sendError(const std::string& requestId, const std::string& code, const std::string& message);

  // The single place that writes to the socket; seals when a channel is set.
  // Only one write runs at a time: the handshake writes before the writer
  // task starts, and afterwards the writer task alone writes.
  asio::awaitable<Result<>> writeRawSync(std::uint8_t kind, std::string_view bytes);
  // Encodes and writes one envelope at once, bypassing the control queue
  // (the handshake writes before the writer task runs).
  asio::awaitable<Result<>> writeEnvelopeSync(std::string_view type, std::string_view requestId,
                                              const protocol::RawJson& payload);
  asio::awaitable<Result<>> sendSyncError(std::string_view requestId, std::string_view code,
                                          std::string_view message);
  asio::awaitable<Result<InboundMessage>> readMessage();

  // Media queues: never block the producer; a full queue loses its oldest frame.
  void queueJpegFrame(protocol::VideoFrame f);
  void queueVideoFrame(protocol::VideoFrame f);
  void queueAudioPacket(protocol::VideoFrame f);
  bool canSendWSFrame();

  // Tears the connection down once; later calls do nothing. Any thread.
  void close();
  bool isClosed() const { return closed_.load(); }

  std::string remoteAddr() const { return remoteAddr_; }
  void setReadDeadline(std::chrono::steady_clock::duration d);
  void installChannel(std::unique_ptr<securechan::Channel> ch);

  Server& server() { return srv_; }

  // Admission state; written and read under the server's clients lock.
  bool authed = false;
  std::string deviceID, deviceName, devicePub;
  bool viaAccount = false;
  std::chrono::system_clock::time_point connectedAt;
  std::shared_ptr<ConnRecordSlot> logRec;

  // Counters shared with the acknowledgement path and stream statistics.
  std::atomic<std::uint32_t> frameSeq{0};
  std::atomic<std::int32_t> inFlightWS{0};
  std::atomic<std::int64_t> lastWSFrameAt{0};
  std::atomic<std::uint32_t> lastAckedSeq{0};
  std::atomic<std::int64_t> statFrames{0}, statBytes{0}, statDeliveryUs{0}, statAcks{0},
      statDirect{0};
  std::atomic<std::uint32_t> statW{0}, statH{0};

  // frame_ack accounting; wakes the writer so a waiting JPEG frame can go.
  void onFrameAck(std::uint32_t windowID, std::uint32_t seq, std::uint64_t sentTsUs);

 private:
  asio::awaitable<void> writerLoop();
  asio::awaitable<void> deadlineWatch();
  asio::awaitable<void> dispatch(const protocol::Envelope& env);
  asio::awaitable<Result<>> writeFrame(const protocol::VideoFrame& f, bool video);
  void accountVideoFrame(const protocol::VideoFrame& f);
  void notifyWriter();
  void expireInFlight(std::int64_t nowMs);
  void closeSocketOnStrand();

  Server& srv_;
  WsStream ws_;
  std::string remoteAddr_;
  std::unique_ptr<securechan::Channel> sec_;
  bool writing_ = false;  // on the strand only: one write in flight

  std::atomic<bool> closed_{false};
  std::once_flag closeOnce_;

  OutQueue<std::string> ctrlOut_{256};
  OutQueue<protocol::VideoFrame> frameOut_{1};
  OutQueue<protocol::VideoFrame> h264Out_{64};
  OutQueue<protocol::VideoFrame> audioOut_{24};

  // Writer wake-up: a flag that a notification sets before it cancels the
  // timer on the strand, so no notification is lost between check and wait.
  asio::steady_timer wake_;
  std::atomic<bool> pendingWake_{false};
  std::atomic<std::uint64_t> ackEpoch_{0};
  // Room in ctrlOut for senders on the strand.
  asio::steady_timer room_;

  asio::steady_timer deadline_;
  std::chrono::steady_clock::time_point readDeadline_;
  std::chrono::steady_clock::time_point writeDeadline_;
};

}  // namespace corvane::host
