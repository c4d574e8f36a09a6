#include "host/client_conn.h"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vector>

#include "conn/services.h"
#include "host/conn_log.h"
#include "platform/os/os.h"
#include "protocol/envelope.h"
#include "protocol/media_frame.h"
#include "protocol/messages.h"
#include "securechan/channel.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/quote.h"

namespace corvane::host {

namespace asio = boost::asio;

namespace {

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
constexpr const char* kAuthFailed = "secure channel: message failed authentication";

std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

const conn::Peer& noPeer() {
  static const conn::Peer p;
  return p;
}

}  // namespace

ClientConn::ClientConn(const ConnEnv& env, std::unique_ptr<Wire> wire,
                       std::optional<PreAdmissionTicket> ticket)
    : env_(env),
      wire_(std::move(wire)),
      exec_(wire_->executor()),
      remoteAddr_(wire_->remoteAddr()),
      ticket_(std::move(ticket)),
      wake_(exec_),
      room_(exec_),
      bulkRoom_(exec_),
      deadline_(exec_) {
  auto self = this;
  ctrlOut_.SetNotify([self] { self->notifyWriter(); });
  frameOut_.SetNotify([self] { self->notifyWriter(); });
  h264Out_.SetNotify([self] { self->notifyWriter(); });
  audioOut_.SetNotify([self] { self->notifyWriter(); });
  // Only the writer pops, on the loop: it wakes the senders there that wait
  // for room.
  ctrlOut_.SetRoomNotify([self] {
    self->room_.cancel();
    if (self->roomBelow_ != 0 && self->ctrlOut_.Size() <= self->roomBelow_ / 2) {
      self->roomBelow_ = 0;
      self->bulkRoom_.cancel();
    }
  });
  bulkRoom_.expires_at(std::chrono::steady_clock::time_point::max());
}

ClientConn::~ClientConn() = default;

std::int64_t ClientConn::nowMs() const {
  const util::Clock* clock = env_.services ? env_.services->clock : nullptr;
  return util::UnixMillis(clock ? clock->Now() : std::chrono::system_clock::now());
}

const conn::Peer& ClientConn::peer() const {
  auto* a = admitted();
  return a ? a->peer : noPeer();
}

void ClientConn::notifyWriter() {
  pendingWake_.store(true);
  // A reply made on the loop wakes the writer at once, without a trip
  // through the loop's queue first.
  if (onLoop()) {
    wake_.cancel();
    return;
  }
  asio::post(exec_, [w = weak_from_this()] {
    if (auto s = w.lock()) s->wake_.cancel();
  });
}

void ClientConn::installChannel(std::unique_ptr<securechan::Channel> ch) { sec_ = std::move(ch); }

void ClientConn::setReadDeadline(std::chrono::steady_clock::duration d) {
  readDeadline_ = std::chrono::steady_clock::now() + d;
}

// Closes the connection when the read deadline passes, or when a write has
// been in progress past its own deadline.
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
      close();
      break;
    }
  }
}

asio::awaitable<void> ClientConn::serve() {
  auto self = shared_from_this();
  loopThread_ = std::this_thread::get_id();
  env_.registry->addClient(self);
  wire_->setReadLimit(kPreAdmissionMessageLimit);
  setReadDeadline(kHandshakeDeadline);
  asio::co_spawn(exec_, deadlineWatch(), asio::detached);

  auto admitted = co_await env_.handshake->perform(*this);
  if (!admitted || !admit(std::move(*admitted))) {
    close();
    env_.registry->removeClient(self);
    co_return;
  }
  ticket_.reset();
  wire_->releaseBuffers();
  wire_->setReadLimit(kAdmittedMessageLimit);
  wire_->onPong([this] { setReadDeadline(env_.readDeadline); });
  setReadDeadline(env_.readDeadline);
  deadline_.cancel();  // re-arm the watchdog at the new deadline
  startFeatures();
  asio::co_spawn(exec_, writerLoop(), asio::detached);
  // A broadcast target only now that the writer drains its queue.
  target_.store(true, std::memory_order_release);

  for (;;) {
    auto msg = co_await readMessage();
    if (!msg) break;
    setReadDeadline(env_.readDeadline);
    if (msg->kind != kKindText) continue;
    auto env = protocol::DecodeEnvelope(std::move(msg->data));
    if (!env) continue;
    co_await router_->dispatch(*this, *env);
    if (closed_) break;
  }
  close();
  env_.registry->removeClient(self);
}

bool ClientConn::admit(Admitted a) {
  std::lock_guard lock(admitMu_);
  if (closed_) {
    // Closed while the handshake finished: the record is ended here, once.
    if (a.logRec && env_.connLog) env_.connLog->end(a.logRec);
    return false;
  }
  admitted_.emplace(std::move(a));
  return true;
}

void ClientConn::startFeatures() {
  router_ = std::make_unique<conn::Router>(*env_.services->pool);
  conn::FeatureContext ctx{*this, *router_, *env_.services};
  features_.reserve(env_.features.size());
  for (auto make : env_.features) {
    if (auto f = make(ctx)) features_.push_back(std::move(f));
  }
}

// The message is held once: opened straight into its string, and a large
// read buffer is given back before the message is handled.
asio::awaitable<Result<InboundMessage>> ClientConn::readMessage() {
  auto got = co_await wire_->read();
  if (!got) co_return std::unexpected(got.error());
  InboundMessage in;
  if (!sec_) {
    in.kind = got->text ? kKindText : kKindBinary;
    in.data.assign(reinterpret_cast<const char*>(got->data.data()), got->data.size());
  } else {
    if (got->text) co_return Fail(kAuthFailed);
    auto kind = sec_->OpenInto(got->data, in.data);
    if (!kind) co_return Fail(kAuthFailed);
    in.kind = *kind;
  }
  if (got->data.size() > kKeepReadBuffer) wire_->releaseBuffers();
  if (got->data.size() > kTrimHeapAfter) env_.services->pool->post(platform::os::ReleaseFreeMemory);
  co_return in;
}

asio::awaitable<Result<>> ClientConn::writeRaw(std::uint8_t kind,
                                               std::span<const std::uint8_t> bytes) {
  co_return co_await writeRaw(kind, bytes, {});
}

asio::awaitable<Result<>> ClientConn::writeRaw(std::uint8_t kind,
                                               std::span<const std::uint8_t> head,
                                               std::span<const std::uint8_t> body) {
  // One write at a time, sealing in the order of writing.
  BOOST_ASSERT(!writing_);
  if (closed_) co_return Fail("connection closed");
  writing_ = true;
  writeDeadline_ = std::chrono::steady_clock::now() + kWriteDeadline;
  // The watchdog is re-armed only when this deadline comes before the one it
  // waits for: writes follow each other with later deadlines, and re-arming
  // its timer on every one would cost two system calls per message.
  if (writeDeadline_ < deadline_.expiry()) deadline_.cancel();
  Result<> r;
  if (sec_) {
    auto sealed = sec_->Seal(kind, head, body);
    r = co_await wire_->write(false, sealed);
  } else if (body.empty()) {
    r = co_await wire_->write(kind == kKindText, head);
  } else {
    std::vector<std::uint8_t> joined;
    joined.reserve(head.size() + body.size());
    joined.insert(joined.end(), head.begin(), head.end());
    joined.insert(joined.end(), body.begin(), body.end());
    r = co_await wire_->write(kind == kKindText, joined);
  }
  writing_ = false;
  co_return r;
}

Result<> ClientConn::sendEnvelope(std::string_view type, std::string_view requestId,
                                  const protocol::RawJson& payload) {
  // Waiting on the loop would stop the writer that makes the room.
  BOOST_ASSERT_MSG(!onLoop(), "sendEnvelope on the connection's own loop: use reply");
  auto bytes = protocol::EncodeEnvelope(type, requestId, payload);
  if (!bytes) return std::unexpected(bytes.error());
  if (ctrlOut_.TryPush(*bytes)) return {};
  if (closed_) return Fail("connection closed");
  switch (ctrlOut_.PushWait(std::move(*bytes), kControlQueueWait)) {
    case PushResult::kOk:
      return {};
    case PushResult::kClosed:
      return Fail("connection closed");
    case PushResult::kTimeout:
      return Fail("control queue saturated");
  }
  return {};
}

void ClientConn::offerEncodedEnvelope(const std::string& bytes) {
  if (ctrlOut_.TryPush(bytes) || closed_) return;
  util::Logf("[corvaned] closing the connection of {}: its control queue is full",
             util::QuoteUntrusted(peer().deviceName));
  close();
}

asio::awaitable<Result<>> ClientConn::reply(std::string_view type, std::string_view requestId,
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

asio::awaitable<void> ClientConn::controlRoom(std::size_t below) {
  while (!closed_ && below > 0 && ctrlOut_.Size() >= below) {
    roomBelow_ = std::max(roomBelow_, below);
    (void)co_await bulkRoom_.async_wait(kUseTuple);
  }
}

asio::awaitable<Result<>> ClientConn::writeEnvelopeSync(std::string_view type,
                                                        std::string_view requestId,
                                                        const protocol::RawJson& payload) {
  auto bytes = protocol::EncodeEnvelope(type, requestId, payload);
  if (!bytes) co_return std::unexpected(bytes.error());
  co_return co_await writeRaw(kKindText, bytesOf(*bytes));
}

asio::awaitable<Result<>> ClientConn::sendSyncError(std::string_view requestId,
                                                    std::string_view code,
                                                    std::string_view message) {
  const protocol::RawJson payload{
      protocol::ToJson(protocol::ErrorPayload{std::string(code), std::string(message)})};
  co_return co_await writeEnvelopeSync(protocol::msg::kError, requestId, payload);
}

void ClientConn::queueJpegFrame(protocol::VideoFrame f) { frameOut_.PushDropOldest(std::move(f)); }
void ClientConn::queueVideoFrame(protocol::VideoFrame f) {
  // A full queue lost a frame the decoder needs: the stream resumes at a
  // keyframe, which it asks for.
  const std::uint32_t win = f.WindowID;
  if (h264Out_.PushDropOldest(std::move(f)) == 0) return;
  if (auto* streams = videoStreams_.load()) streams->setKeyframeWait(win, true, true);
}
void ClientConn::queueAudioPacket(protocol::VideoFrame f) {
  audioOut_.PushDropOldest(std::move(f));
}

void ClientConn::frameAcked(std::uint32_t seq, std::uint64_t) {
  window_.acked(seq);
  publishWindow();
  notifyWriter();
}

conn::Session::WriterState ClientConn::writerState() const {
  return {.inFlight = inFlightSeen_.load(), .lastAckedSeq = lastAckedSeen_.load()};
}

void ClientConn::resetInFlight() {
  asio::dispatch(exec_, [w = weak_from_this()] {
    auto s = w.lock();
    if (!s) return;
    s->window_.reset();
    s->publishWindow();
    s->notifyWriter();
  });
}

void ClientConn::publishWindow() {
  inFlightSeen_.store(window_.inFlight());
  lastAckedSeen_.store(window_.lastAckedSeq());
}

bool ClientConn::admitEncodedVideo(const protocol::VideoFrame& f, std::int64_t now) {
  // Encoded video resumes at keyframes of its window stream; without a
  // stream of that window the frame has nowhere to go (and is not scanned).
  auto* streams = videoStreams_.load();
  const std::optional<bool> wait = streams ? streams->keyframeWait(f.WindowID) : std::nullopt;
  if (!wait) return false;
  bool waits = *wait;
  const bool key = waits && protocol::VideoIsKeyframe(f.Codec, f.Data);
  const auto verdict = window_.video(true, key, waits, now);
  if (waits != *wait || verdict == InFlightWindow::Verdict::kDropAndRequestKeyframe) {
    streams->setKeyframeWait(f.WindowID, waits,
                             verdict == InFlightWindow::Verdict::kDropAndRequestKeyframe);
  }
  return verdict == InFlightWindow::Verdict::kSend;
}

void ClientConn::noteWritten(const protocol::VideoFrame& f, std::int64_t now) {
  window_.sent(now);
  publishWindow();
  if (auto* streams = videoStreams_.load()) streams->frameWritten(f);
}

// The writer drains control envelopes first on every turn, then serves the
// media queues in turn. It sleeps until something is queued or acknowledged;
// a timer is armed only while frames are in flight (their expiry).
asio::awaitable<void> ClientConn::writerLoop() {
  auto self = shared_from_this();
  int turn = 0;
  while (!closed_) {
    if (auto env = ctrlOut_.TryPop()) {
      if (!co_await writeRaw(kKindText, bytesOf(*env))) break;
      continue;
    }
    const auto now = nowMs();
    window_.expire(now);
    publishWindow();

    // A dropped frame is progress too: the queue may hold more behind it.
    bool wrote = false, failed = false, dropped = false;
    for (int i = 0; i < 3 && !wrote && !failed; ++i) {
      switch ((turn + i) % 3) {
        case 0:
          if (auto f = h264Out_.TryPop()) {
            if (admitEncodedVideo(*f, now)) {
              noteWritten(*f, now);
              wrote = true;
              failed = !co_await writeFrame(*f);
            } else {
              dropped = true;
            }
          }
          break;
        case 1:
          if (auto f = audioOut_.TryPop()) {
            wrote = true;
            failed = !co_await writeFrame(*f);
          }
          break;
        case 2:
          if (auto f = frameOut_.TryPop()) {
            if (window_.canSendJpeg(now)) {
              noteWritten(*f, now);
              wrote = true;
              failed = !co_await writeFrame(*f);
            } else {
              // The newest frame is the one sent when the window opens.
              frameOut_.PutBack(std::move(*f));
            }
          }
          break;
      }
    }
    turn = (turn + 1) % 3;
    if (failed) break;
    if (wrote || dropped) continue;
    // Something arrived (or was acknowledged) meanwhile: look again.
    if (pendingWake_.exchange(false)) continue;
    if (auto due = window_.nextExpiryMs()) {
      wake_.expires_after(std::chrono::milliseconds(std::max<std::int64_t>(0, *due - now)));
    } else {
      wake_.expires_at(std::chrono::steady_clock::time_point::max());
    }
    co_await wake_.async_wait(kUseTuple);
  }
  close();
}

asio::awaitable<bool> ClientConn::writeFrame(const protocol::VideoFrame& f) {
  // The header apart from the picture, so that the picture is not copied
  // into a whole frame before it is sealed.
  std::array<std::uint8_t, protocol::kMediaFrameHeaderSize> header;
  protocol::EncodeMediaFrameHeader(f, header);
  co_return static_cast<bool>(co_await writeRaw(kKindBinary, header, f.Data));
}

void ClientConn::teardownOnLoop() {
  wire_->close();
  deadline_.cancel();
  wake_.cancel();
  room_.cancel();
  bulkRoom_.cancel();
  for (auto& f : features_) f->close();
}

void ClientConn::close() {
  std::call_once(closeOnce_, [this] {
    std::shared_ptr<ConnRecordSlot> rec;
    {
      std::lock_guard lock(admitMu_);
      closed_.store(true);
      if (admitted_) rec = admitted_->logRec;
    }
    ctrlOut_.Close();
    frameOut_.Close();
    h264Out_.Close();
    audioOut_.Close();
    if (rec && env_.connLog) env_.connLog->end(rec);
    asio::dispatch(exec_, [self = shared_from_this()] { self->teardownOnLoop(); });
  });
}

}  // namespace corvane::host
