#include "host/client_conn.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include "host/handshake.h"
#include "host/server.h"
#include "protocol/envelope.h"
#include "protocol/media_frame.h"
#include "securechan/channel.h"
#include "util/log.h"

#include <fmt/format.h>

namespace corvane::host {

namespace {
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
constexpr const char* kAuthFailed = "secure channel: message failed authentication";

std::int64_t nowMs() { return util::UnixMillis(std::chrono::system_clock::now()); }
}  // namespace

ClientConn::ClientConn(Server& srv, WsStream ws)
    : srv_(srv),
      ws_(std::move(ws)),
      wake_(ws_.get_executor()),
      room_(ws_.get_executor()),
      deadline_(ws_.get_executor()) {
  boost::system::error_code ec;
  auto ep = beast::get_lowest_layer(ws_).socket().remote_endpoint(ec);
  if (!ec) {
    auto addr = ep.address();
    if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
      addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
    }
    remoteAddr_ = addr.is_v6() ? fmt::format("[{}]:{}", addr.to_string(), ep.port())
                               : fmt::format("{}:{}", addr.to_string(), ep.port());
  }
  auto self = this;
  ctrlOut_.SetNotify([self] { self->notifyWriter(); });
  frameOut_.SetNotify([self] { self->notifyWriter(); });
  h264Out_.SetNotify([self] { self->notifyWriter(); });
  audioOut_.SetNotify([self] { self->notifyWriter(); });
  ctrlOut_.SetRoomNotify([self] {
    // Wakes senders on the strand that wait for room.
    asio::post(self->ws_.get_executor(), [w = self->weak_from_this()] {
      if (auto s = w.lock()) s->room_.cancel();
    });
  });
}

ClientConn::~ClientConn() = default;

void ClientConn::notifyWriter() {
  pendingWake_.store(true);
  asio::post(ws_.get_executor(), [w = weak_from_this()] {
    if (auto s = w.lock()) s->wake_.cancel();
  });
}

void ClientConn::installChannel(std::unique_ptr<securechan::Channel> ch) { sec_ = std::move(ch); }

void ClientConn::setReadDeadline(std::chrono::steady_clock::duration d) {
  readDeadline_ = std::chrono::steady_clock::now() + d;
}

// The watchdog closes the socket when the read deadline passes, or when a
// write has been in progress past its own deadline.
asio::awaitable<void> ClientConn::deadlineWatch() {
  auto self = shared_from_this();
  while (!closed_) {
    auto due = readDeadline_;
    if (writing_ && writeDeadline_ < due) due = writeDeadline_;
    deadline_.expires_at(due);
    co_await deadline_.async_wait(kUseTuple);
    if (closed_) break;
    auto now = std::chrono::steady_clock::now();
    if (now >= readDeadline_ || (writing_ && now >= writeDeadline_)) {
      closeSocketOnStrand();
      break;
    }
  }
}

asio::awaitable<void> ClientConn::serve() {
  auto self = shared_from_this();
  srv_.addClient(self);
  setReadDeadline(kHandshakeDeadline);
  asio::co_spawn(ws_.get_executor(), deadlineWatch(), asio::detached);

  bool admitted = co_await srv_.handshake().perform(*this);
  if (!admitted) {
    close();
    srv_.removeClient(self);
    co_return;
  }

  ws_.read_message_max(kAdmittedMessageLimit);
  ws_.control_callback([this](beast::websocket::frame_type kind, beast::string_view) {
    if (kind == beast::websocket::frame_type::pong) setReadDeadline(srv_.readDeadline());
  });
  setReadDeadline(srv_.readDeadline());
  deadline_.cancel();  // re-arm the watchdog at the new deadline
  asio::co_spawn(ws_.get_executor(), writerLoop(), asio::detached);

  for (;;) {
    auto msg = co_await readMessage();
    if (!msg) break;
    setReadDeadline(srv_.readDeadline());
    if (msg->kind != kKindText) continue;
    auto env = protocol::DecodeEnvelope(msg->data);
    if (!env) continue;
    co_await dispatch(*env);
    if (closed_) break;
  }
  close();
  srv_.removeClient(self);
}

asio::awaitable<Result<InboundMessage>> ClientConn::readMessage() {
  beast::flat_buffer buf;
  auto [ec, n] = co_await ws_.async_read(buf, kUseTuple);
  if (ec) co_return Fail(ec.message());
  std::string data = beast::buffers_to_string(buf.data());
  if (!sec_) {
    co_return InboundMessage{ws_.got_text() ? kKindText : kKindBinary, std::move(data)};
  }
  if (ws_.got_text()) co_return Fail(kAuthFailed);
  auto opened = sec_->Open(crypto::AsBytes(data));
  if (!opened) co_return Fail(kAuthFailed);
  co_return InboundMessage{opened->kind, std::string(opened->message.begin(), opened->message.end())};
}

asio::awaitable<Result<>> ClientConn::writeRawSync(std::uint8_t kind, std::string_view bytes) {
  // writeMu: one write at a time, sealing in the order of writing.
  BOOST_ASSERT(!writing_);
  if (closed_) co_return Fail("connection closed");
  writing_ = true;
  writeDeadline_ = std::chrono::steady_clock::now() + kWriteDeadline;
  deadline_.cancel();
  boost::system::error_code ec;
  if (sec_) {
    auto sealed = sec_->Seal(kind, crypto::AsBytes(bytes));
    ws_.binary(true);
    std::tie(ec, std::ignore) = co_await ws_.async_write(asio::buffer(sealed), kUseTuple);
  } else {
    ws_.text(kind == kKindText);
    std::tie(ec, std::ignore) = co_await ws_.async_write(asio::buffer(bytes.data(), bytes.size()), kUseTuple);
  }
  writing_ = false;
  if (ec) co_return Fail(ec.message());
  co_return Result<>{};
}

Result<> ClientConn::sendEnvelope(const std::string& type, const std::string& requestId,
                                  const protocol::RawJson& payload) {
  auto bytes = protocol::EncodeEnvelope(type, requestId, payload);
  if (!bytes) return std::unexpected(bytes.error());
  return sendEncodedEnvelope(std::move(*bytes));
}

Result<> ClientConn::sendEncodedEnvelope(std::string bytes) {
  if (ctrlOut_.TryPush(bytes)) return {};
  if (closed_) return Fail("connection closed");
  switch (ctrlOut_.PushWait(std::move(bytes), kControlQueueWait)) {
    case PushResult::kOk:
      return {};
    case PushResult::kClosed:
      return Fail("connection closed");
    case PushResult::kTimeout:
      return Fail("control queue saturated");
  }
  return {};
}

asio::awaitable<Result<>> ClientConn::asyncSendEnvelope(std::string_view type,
                                                         std::string_view requestId,
                                                         const protocol::RawJson& payload) {
  auto bytes = protocol::EncodeEnvelope(type, requestId, payload);
  if (!bytes) co_return std::unexpected(bytes.error());
  auto until = std::chrono::steady_clock::now() + kControlQueueWait;
  for (;;) {
    if (ctrlOut_.TryPush(*bytes)) co_return Result<>{};
    if (closed_) co_return Fail("connection closed");
    if (std::chrono::steady_clock::now() >= until) co_return Fail("control queue saturated");
    room_.expires_at(until);
    co_await room_.async_wait(kUseTuple);
  }
}

void ClientConn::sendError(const std::string& requestId, const std::string& code,
                           const std::string& message) {
  protocol::ErrorPayload p{code, message};
  (void)sendEnvelope(protocol::msg::kError, requestId, protocol::RawJson{protocol::ToJson(p)});
}

asio::awaitable<Result<>> ClientConn::writeEnvelopeSync(std::string_view type,
                                                         std::string_view requestId,
                                                         const protocol::RawJson& payload) {
  auto bytes = protocol::EncodeEnvelope(type, requestId, payload);
  if (!bytes) co_return std::unexpected(bytes.error());
  co_return co_await writeRawSync(kKindText, *bytes);
}

asio::awaitable<Result<>> ClientConn::sendSyncError(std::string_view requestId,
                                                    std::string_view code,
                                                    std::string_view message) {
  const protocol::RawJson payload{
      protocol::ToJson(protocol::ErrorPayload{std::string(code), std::string(message)})};
  co_return co_await writeEnvelopeSync(protocol::msg::kError, requestId, payload);
}

void ClientConn::queueJpegFrame(protocol::VideoFrame f) { frameOut_.PushDropOldest(std::move(f)); }
void ClientConn::queueVideoFrame(protocol::VideoFrame f) { h264Out_.PushDropOldest(std::move(f)); }
void ClientConn::queueAudioPacket(protocol::VideoFrame f) { audioOut_.PushDropOldest(std::move(f)); }

bool ClientConn::canSendWSFrame() {
  if (inFlightWS.load() < kJpegInFlightWindow) return true;
  auto last = lastWSFrameAt.load();
  if (last == 0 || nowMs() - last <= kInFlightExpiryMs) return false;
  inFlightWS.store(0);
  return true;
}

void ClientConn::expireInFlight(std::int64_t now) {
  auto last = lastWSFrameAt.load();
  if (inFlightWS.load() >= 1 && last != 0 && now - last > kInFlightExpiryMs) inFlightWS.store(0);
}

void ClientConn::accountVideoFrame(const protocol::VideoFrame& f) {
  inFlightWS.fetch_add(1);
  lastWSFrameAt.store(nowMs());
  statFrames.fetch_add(1);
  statBytes.fetch_add(static_cast<std::int64_t>(f.Data.size()));
  statW.store(f.Width);
  statH.store(f.Height);
  statDirect.store(0);
}

asio::awaitable<Result<>> ClientConn::writeFrame(const protocol::VideoFrame& f, bool video) {
  if (video) accountVideoFrame(f);
  auto bytes = protocol::EncodeMediaFrame(f);
  co_return co_await writeRawSync(
      kKindBinary, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void ClientConn::onFrameAck(std::uint32_t, std::uint32_t seq, std::uint64_t sentTsUs) {
  auto cur = inFlightWS.fetch_sub(1) - 1;
  if (cur < 0) {
    // Never negative: more acknowledgements than frames leave it at 0.
    inFlightWS.compare_exchange_strong(cur, 0);
    if (inFlightWS.load() < 0) inFlightWS.store(0);
  }
  auto prev = lastAckedSeq.load();
  while (seq > prev && !lastAckedSeq.compare_exchange_weak(prev, seq)) {
  }
  if (sentTsUs != 0) {
    auto now = static_cast<std::uint64_t>(util::UnixMicros(std::chrono::system_clock::now()));
    if (sentTsUs < now) {
      statDeliveryUs.fetch_add(static_cast<std::int64_t>(now - sentTsUs));
      statAcks.fetch_add(1);
    }
  }
  ackEpoch_.fetch_add(1);
  notifyWriter();
}

// The writer drains control envelopes first on every turn, then serves the
// media queues in turn, and expires lost acknowledgements on a 40 ms tick.
asio::awaitable<void> ClientConn::writerLoop() {
  auto self = shared_from_this();
  auto nextTick = std::chrono::steady_clock::now() + kWriterTick;
  std::uint64_t jpegBlockedAt = 0;
  bool jpegBlocked = false;
  int turn = 0;
  while (!closed_) {
    if (auto env = ctrlOut_.TryPop()) {
      if (!co_await writeRawSync(kKindText, *env)) break;
      continue;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= nextTick) {
      expireInFlight(nowMs());
      nextTick = now + kWriterTick;
      jpegBlocked = false;
    }
    if (jpegBlocked && ackEpoch_.load() != jpegBlockedAt) jpegBlocked = false;

    bool wrote = false, failed = false;
    for (int i = 0; i < 3 && !wrote && !failed; ++i) {
      switch ((turn + i) % 3) {
        case 0:
          if (auto f = h264Out_.TryPop()) {
            // Encoded video needs a window stream to resume at keyframes;
            // without one the frame has nowhere to go.
            wrote = true;
            (void)f;
          }
          break;
        case 1:
          if (auto f = audioOut_.TryPop()) {
            wrote = true;
            failed = !co_await writeFrame(*f, false);
          }
          break;
        case 2:
          if (jpegBlocked) break;
          if (auto f = frameOut_.TryPop()) {
            if (canSendWSFrame()) {
              wrote = true;
              failed = !co_await writeFrame(*f, true);
            } else {
              frameOut_.PutBack(std::move(*f));
              jpegBlocked = true;
              jpegBlockedAt = ackEpoch_.load();
            }
          }
          break;
      }
    }
    turn = (turn + 1) % 3;
    if (failed) break;
    if (wrote) continue;
    if (pendingWake_.exchange(false)) continue;
    wake_.expires_at(nextTick);
    co_await wake_.async_wait(kUseTuple);
  }
  close();
}

void ClientConn::closeSocketOnStrand() {
  boost::system::error_code ec;
  beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  beast::get_lowest_layer(ws_).socket().close(ec);
  deadline_.cancel();
  wake_.cancel();
  room_.cancel();
}

void ClientConn::close() {
  std::call_once(closeOnce_, [this] {
    closed_.store(true);
    ctrlOut_.Close();
    frameOut_.Close();
    h264Out_.Close();
    audioOut_.Close();
    // The log writes its file: never on an I/O thread.
    if (logRec) srv_.runTask([&srv = srv_, rec = logRec] { srv.connLog().end(rec); });
    asio::dispatch(ws_.get_executor(), [self = shared_from_this()] { self->closeSocketOnStrand(); });
  });
}

}  // namespace corvane::host
