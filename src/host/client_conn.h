// One client connection: from the WebSocket upgrade until it closes.
//
// A connection lives on one event loop (one thread): its reader, writer and
// deadline watchdog are coroutines there and never hop threads. Before
// admission only the handshake reads and writes; after it, the reader hands
// each envelope to the router of the connection's features, and the writer
// alone writes: control envelopes first, then the media queues, with the
// in-flight window of inflight_window.h. Other threads reach a connection
// only through the thread-safe members of conn::Session and close().
#pragma once

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "conn/feature.h"
#include "conn/router.h"
#include "conn/session.h"
#include "crypto/crypto.h"
#include "host/handshake.h"
#include "host/inflight_window.h"
#include "host/out_queue.h"
#include "host/preadmission_limit.h"
#include "host/wire.h"

namespace corvane::host {

class ClientConn;
class ConnLog;

// Largest message a connection may send before it is admitted: above the
// largest legitimate "hello" or "hello_auth" carrying a 64-record chain tail
// (about 650 KiB with ML-DSA keys and signatures in base64).
inline constexpr std::size_t kPreAdmissionMessageLimit = 1 << 20;
// Largest message after admission: above the largest file chunk or voice clip.
inline constexpr std::size_t kAdmittedMessageLimit = 64u << 20;
// A read buffer that held more than this is given back after the message.
inline constexpr std::size_t kKeepReadBuffer = 256u << 10;
// After a message larger than this, free heap is handed back to the system
// (on the pool: trimming walks the heap). File chunks stay below it.
inline constexpr std::size_t kTrimHeapAfter = 4u << 20;

inline constexpr auto kHandshakeDeadline = std::chrono::seconds(20);
inline constexpr auto kWriteDeadline = std::chrono::seconds(20);
inline constexpr auto kControlQueueWait = std::chrono::milliseconds(3000);
inline constexpr std::size_t kControlQueueCapacity = 256;

// The server side of a connection's life: the set of connections.
class ConnRegistry {
 public:
  virtual ~ConnRegistry() = default;
  // From the upgrade until the reader has ended.
  virtual void addClient(const std::shared_ptr<ClientConn>& c) = 0;
  virtual void removeClient(const std::shared_ptr<ClientConn>& c) = 0;
};

// What every connection of a server shares; outlives them all.
struct ConnEnv {
  Handshake* handshake = nullptr;
  ConnRegistry* registry = nullptr;
  const conn::Services* services = nullptr;
  ConnLog* connLog = nullptr;
  std::span<const conn::FeatureMaker> features;
  // Read deadline of an admitted connection, renewed by every message.
  std::chrono::milliseconds readDeadline{28000};
};

class ClientConn final : public conn::Session,
                         public HandshakeConn,
                         public std::enable_shared_from_this<ClientConn> {
 public:
  // `ticket` counts the connection among those not admitted yet; it is
  // released at admission.
  ClientConn(const ConnEnv& env, std::unique_ptr<Wire> wire,
             std::optional<PreAdmissionTicket> ticket = std::nullopt);
  ~ClientConn() override;
  ClientConn(const ClientConn&) = delete;
  ClientConn& operator=(const ClientConn&) = delete;

  // Runs the handshake, then the reader loop, until the connection closes.
  // On the connection's loop.
  boost::asio::awaitable<void> serve();

  // ---- conn::Session ----
  const conn::Peer& peer() const override;
  Result<> sendEnvelope(std::string_view type, std::string_view requestId,
                        const protocol::RawJson& payload) override;
  boost::asio::awaitable<Result<>> reply(std::string_view type, std::string_view requestId,
                                         const protocol::RawJson& payload) override;
  void queueJpegFrame(protocol::VideoFrame f) override;
  void queueVideoFrame(protocol::VideoFrame f) override;
  void queueAudioPacket(protocol::VideoFrame f) override;
  void frameAcked(std::uint32_t seq, std::uint64_t sentTsUs) override;
  WriterState writerState() const override;
  void resetInFlight() override;
  void setVideoStreams(conn::VideoStreams* v) override { videoStreams_.store(v); }
  void close() override;
  bool closed() const override { return closed_.load(); }
  std::size_t controlQueued() const override { return ctrlOut_.Size(); }
  boost::asio::awaitable<void> controlRoom(std::size_t below) override;
  boost::asio::any_io_executor executor() override { return exec_; }
  std::shared_ptr<void> keepAlive() override { return shared_from_this(); }

  // ---- HandshakeConn ----
  boost::asio::awaitable<Result<InboundMessage>> readMessage() override;
  boost::asio::awaitable<Result<>> writeEnvelopeSync(std::string_view type,
                                                     std::string_view requestId,
                                                     const protocol::RawJson& payload) override;
  boost::asio::awaitable<Result<>> sendSyncError(std::string_view requestId, std::string_view code,
                                                 std::string_view message) override;
  void installChannel(std::unique_ptr<securechan::Channel> ch) override;
  std::string remoteAddr() const override { return remoteAddr_; }

  // Whether broadcasts reach it: admitted and its writer running. Any thread.
  bool broadcastTarget() const { return target_.load(std::memory_order_acquire); }
  // The admitted device; null before admission. Any thread.
  const Admitted* admitted() const {
    return target_.load(std::memory_order_acquire) ? &*admitted_ : nullptr;
  }
  // Queues an encoded envelope without waiting; a full control queue closes
  // the connection (broadcasts never wait on one connection).
  void offerEncodedEnvelope(const std::string& bytes);

  // Statistics of the writer, on the connection's loop.
  const InFlightWindow& window() const { return window_; }

 private:
  // Encodes one media frame and writes it; false on a write error.
  boost::asio::awaitable<bool> writeFrame(const protocol::VideoFrame& f);
  boost::asio::awaitable<Result<>> writeRaw(std::uint8_t kind, std::span<const std::uint8_t> bytes);
  // The message `head` then `body`; sealed without joining them first.
  boost::asio::awaitable<Result<>> writeRaw(std::uint8_t kind, std::span<const std::uint8_t> head,
                                            std::span<const std::uint8_t> body);
  boost::asio::awaitable<void> writerLoop();
  boost::asio::awaitable<void> deadlineWatch();
  bool admit(Admitted a);
  void startFeatures();
  void notifyWriter();
  void setReadDeadline(std::chrono::steady_clock::duration d);
  void teardownOnLoop();
  bool onLoop() const { return std::this_thread::get_id() == loopThread_; }
  // Unix milliseconds by the host's clock.
  std::int64_t nowMs() const;
  // Publishes the window's counters to other threads after it changed.
  void publishWindow();
  // Whether encoded video of `windowID` may be written now.
  bool admitEncodedVideo(const protocol::VideoFrame& f, std::int64_t now);
  void noteWritten(const protocol::VideoFrame& f, std::int64_t now);

  const ConnEnv& env_;
  std::unique_ptr<Wire> wire_;
  boost::asio::any_io_executor exec_;
  std::string remoteAddr_;
  std::unique_ptr<securechan::Channel> sec_;
  std::optional<PreAdmissionTicket> ticket_;
  std::thread::id loopThread_;
  bool writing_ = false;  // on the loop only: one write in flight

  // Set once by admit(), before target_; never changed afterwards.
  std::optional<Admitted> admitted_;
  std::mutex admitMu_;  // admit() against close(): the log record is ended once
  std::atomic<bool> target_{false};
  std::atomic<bool> closed_{false};
  std::once_flag closeOnce_;

  std::unique_ptr<conn::Router> router_;
  std::vector<std::unique_ptr<conn::Feature>> features_;

  OutQueue<std::string> ctrlOut_{kControlQueueCapacity};
  OutQueue<protocol::VideoFrame> frameOut_{1};
  OutQueue<protocol::VideoFrame> h264Out_{64};
  OutQueue<protocol::VideoFrame> audioOut_{24};
  InFlightWindow window_;
  // window_'s counters for other threads; written on the loop only.
  std::atomic<std::int32_t> inFlightSeen_{0};
  std::atomic<std::uint32_t> lastAckedSeen_{0};
  std::atomic<conn::VideoStreams*> videoStreams_{nullptr};

  // Writer wake-up: a flag that a notification sets before it cancels the
  // timer on the loop, so no notification is lost between check and wait.
  boost::asio::steady_timer wake_;
  std::atomic<bool> pendingWake_{false};
  // Room in ctrlOut for senders on the loop.
  boost::asio::steady_timer room_;
  // Bulk senders waiting in controlRoom(): they never re-arm it (its expiry
  // stays at the end of time), so one cancel() wakes them all and no waiter
  // cancels another. roomBelow_ is the level that wakes them (0: none wait);
  // both on the loop only.
  boost::asio::steady_timer bulkRoom_;
  std::size_t roomBelow_ = 0;

  boost::asio::steady_timer deadline_;
  std::chrono::steady_clock::time_point readDeadline_;
  std::chrono::steady_clock::time_point writeDeadline_;
};

}  // namespace corvane::host
