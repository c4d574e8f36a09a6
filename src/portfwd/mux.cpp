#include "portfwd/mux.h"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <utility>
#include <vector>

#include "portfwd/dial.h"
#include "protocol/json.h"
#include "protocol/message_types.h"
#include "protocol/messages.h"
#include "protocol/port_data.h"
#include "util/quote.h"

namespace corvane::portfwd {

namespace asio = boost::asio;
namespace msg = protocol::msg;
using asio::ip::tcp;

namespace {

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

// Stream data waits while the connection's control queue (256 places) holds
// this many envelopes: answers and broadcasts always find room (a broadcast
// that finds none closes the connection), and 64 envelopes of 16 KiB keep the
// writer busy.
constexpr std::size_t kQueueShare = 64;
// Blocks of port_data one read of a service may take, and that one write
// to it may carry.
constexpr std::size_t kReadBlocks = 4;
constexpr std::size_t kWriteBlocks = 8;

protocol::RawJson payloadOf(const auto& record) {
  return protocol::RawJson{protocol::ToJson(record)};
}

}  // namespace

std::string AlreadyOpenText(std::string_view id) {
  return "port forwarding: stream " + util::Quote(id) + " already open";
}

// One forwarded TCP connection. Only the connection's loop touches it.
struct Mux::Stream {
  Stream(std::string i, tcp::socket c)
      : id(std::move(i)), conn(std::move(c)), wake(conn.get_executor()) {
    wake.expires_at(asio::steady_timer::time_point::max());
  }

  // Wakes both tasks; each looks again at what it waits for. The timer is
  // never re-armed, so a waiter never cancels the other's wait.
  void notify() { wake.cancel(); }
  asio::awaitable<void> wait() { (void)co_await wake.async_wait(kUseTuple); }

  std::string id;
  tcp::socket conn;
  asio::steady_timer wake;
  std::size_t credit = kWindow;
  std::deque<protocol::Bytes> queue;
  std::size_t queued = 0;
  bool done = false;
  bool eof = false;
};

Mux::Mux(const conn::FeatureContext& ctx) : s_(ctx.session) {
  auto& r = ctx.router;
  r.on<protocol::PortOpen>(msg::kPortOpen, conn::RunOn::kReader,
                           [this](const conn::Request<protocol::PortOpen>& q) {
                             HandleOpen(q.payload.stream_id, q.payload.port);
                           });
  // The block is decoded here rather than by the router, so that it is moved
  // into the stream's queue instead of copied.
  r.on<protocol::RawJson>(msg::kPortData, conn::RunOn::kReader,
                          [this](const conn::Request<protocol::RawJson>& q) {
                            auto p = protocol::DecodePortData(q.payload.text);
                            if (p) HandleData(p->stream_id, std::move(p->data));
                          });
  r.on<protocol::PortAck>(msg::kPortAck, conn::RunOn::kReader,
                          [this](const conn::Request<protocol::PortAck>& q) {
                            HandleAck(q.payload.stream_id, q.payload.bytes);
                          });
  r.on<protocol::PortClose>(msg::kPortClose, conn::RunOn::kReader,
                            [this](const conn::Request<protocol::PortClose>& q) {
                              HandleClose(q.payload.stream_id, q.payload.error);
                            });
}

Mux::~Mux() = default;

void Mux::close() {
  asio::dispatch(s_.executor(), [this, keep = s_.keepAlive()] { closeAll(); });
}

void Mux::closeAll() {
  closed_ = true;
  auto all = std::exchange(streams_, {});
  for (auto& [id, st] : all) closeStream(st, false);
}

Mux::StreamPtr Mux::find(std::string_view id) const {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second;
}

std::optional<Mux::StreamState> Mux::state(std::string_view streamID) const {
  auto st = find(streamID);
  if (!st) return std::nullopt;
  return StreamState{.credit = st->credit, .queued = st->queued, .eof = st->eof};
}

void Mux::HandleOpen(std::string_view streamID, std::int64_t port) {
  if (streamID.empty() || streamID.size() > kMaxStreamID) return;
  asio::co_spawn(s_.executor(), open(s_.keepAlive(), std::string(streamID), port), asio::detached);
}

asio::awaitable<void> Mux::open(std::shared_ptr<void> keep, std::string id, std::int64_t port) {
  std::string error;
  std::optional<tcp::socket> sock;
  if (closed_) {
    error = kConnectionClosed;
  } else if (opening_ >= kMaxOpening) {
    error = kTooManyConnections;
  } else {
    ++opening_;
    const asio::any_io_executor ex = s_.executor();
    asio::awaitable<Result<tcp::socket>> dial = DialLoopback(ex, port);
    Result<tcp::socket> dialled = co_await std::move(dial);
    --opening_;
    if (dialled) {
      sock.emplace(std::move(*dialled));
    } else {
      error = dialled.error().text;
    }
  }
  if (sock) {
    if (closed_) {
      error = kConnectionClosed;
    } else if (streams_.size() >= kMaxStreams) {
      error = kTooManyConnections;
    } else if (streams_.contains(id)) {
      error = AlreadyOpenText(id);
    }
    if (!error.empty()) {
      boost::system::error_code ignored;
      sock->close(ignored);
    }
  }
  if (!error.empty()) {
    const protocol::RawJson refused = payloadOf(protocol::PortOpened{id, error});
    (void)co_await s_.reply(msg::kPortOpened, "", refused);
    co_return;
  }
  auto st = std::make_shared<Stream>(id, std::move(*sock));
  streams_.emplace(id, st);
  const protocol::RawJson opened = payloadOf(protocol::PortOpened{id, ""});
  if (!co_await s_.reply(msg::kPortOpened, "", opened)) {
    closeStream(st, false);
    co_return;
  }
  if (st->done) co_return;
  asio::co_spawn(s_.executor(), readTask(keep, st), asio::detached);
  asio::co_spawn(s_.executor(), writeTask(keep, st), asio::detached);
}

// Service to client: a read of at most the client's credit, once there is
// some, so that exactly the credit is sent and none of it is left unused
// while a larger read waits. One read takes up to four blocks, each sent
// as a port_data of its own: a quarter of the reads for a fast service.
asio::awaitable<void> Mux::readTask(std::shared_ptr<void> keep, StreamPtr st) {
  (void)keep;  // the connection and this feature live while the task runs
  std::vector<std::uint8_t> buf(kReadBlocks * kMaxBlock);
  for (;;) {
    while (!st->done && st->credit == 0) co_await st->wait();
    if (st->done) co_return;
    const std::size_t room = std::min(buf.size(), st->credit);
    auto [ec, n] = co_await st->conn.async_read_some(asio::buffer(buf.data(), room), kUseTuple);
    if (st->done) co_return;
    if (ec) {
      // The service closed its side: an orderly end, without error text.
      closeStream(st, true, ec == asio::error::eof ? std::string() : ec.message());
      co_return;
    }
    st->credit -= n;
    for (std::size_t at = 0; at < n; at += kMaxBlock) {
      co_await s_.controlRoom(kQueueShare);
      const std::span<const std::uint8_t> block(buf.data() + at, std::min(kMaxBlock, n - at));
      const protocol::RawJson data{protocol::EncodePortData(st->id, block)};
      if (!co_await s_.reply(msg::kPortData, "", data)) {
        closeStream(st, false);
        co_return;
      }
      if (st->done) co_return;
    }
  }
}

// Client to service: the queued blocks in order, acknowledged as soon as
// they are written. After the client's orderly end the service's input ends too.
asio::awaitable<void> Mux::writeTask(std::shared_ptr<void> keep, StreamPtr st) {
  (void)keep;
  for (;;) {
    while (!st->done && st->queue.empty() && !st->eof) co_await st->wait();
    if (st->done) co_return;
    if (st->queue.empty()) {
      // The answer may still come: the stream ends when the service closes.
      boost::system::error_code ignored;
      st->conn.shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
    // The blocks waiting together go out in one write and are acknowledged
    // together once written.
    std::vector<protocol::Bytes> blocks;
    std::vector<asio::const_buffer> bufs;
    std::size_t bytes = 0;
    while (!st->queue.empty() && blocks.size() < kWriteBlocks) {
      blocks.push_back(std::move(st->queue.front()));
      st->queue.pop_front();
      bufs.emplace_back(asio::buffer(blocks.back()));
      bytes += blocks.back().size();
    }
    auto [ec, n] = co_await asio::async_write(st->conn, bufs, kUseTuple);
    if (st->done) co_return;
    if (ec) {
      closeStream(st, true, ec.message());
      co_return;
    }
    st->queued -= bytes;
    co_await s_.controlRoom(kQueueShare);
    const protocol::RawJson ack =
        payloadOf(protocol::PortAck{st->id, static_cast<std::int64_t>(bytes)});
    if (!co_await s_.reply(msg::kPortAck, "", ack)) {
      closeStream(st, false);
      co_return;
    }
  }
}

void Mux::HandleData(std::string_view streamID, protocol::Bytes&& block) {
  auto st = find(streamID);
  if (!st || st->done) return;
  if (block.size() > kMaxBlock || st->queued + block.size() > kWindow) {
    closeStream(st, true, kFlowControlViolated);
    return;
  }
  if (st->eof || block.empty()) return;  // nothing more goes to the service
  st->queued += block.size();
  st->queue.push_back(std::move(block));
  st->notify();
}

void Mux::HandleAck(std::string_view streamID, std::int64_t bytes) {
  auto st = find(streamID);
  if (!st || bytes <= 0) return;
  const auto room = static_cast<std::int64_t>(kWindow - st->credit);
  st->credit += static_cast<std::size_t>(std::min(bytes, room));
  st->notify();
}

void Mux::HandleClose(std::string_view streamID, std::string_view error) {
  auto st = find(streamID);
  if (!st) return;
  if (error.empty()) {
    st->eof = true;
    st->notify();
  } else {
    closeStream(st, false);
  }
}

void Mux::closeStream(const StreamPtr& st, bool notice, std::string error) {
  if (st->done) return;
  if (auto it = streams_.find(st->id); it != streams_.end() && it->second == st) {
    streams_.erase(it);
  }
  st->done = true;
  st->queue.clear();
  st->queued = 0;
  st->notify();
  boost::system::error_code ignored;
  st->conn.close(ignored);
  if (notice) {
    asio::co_spawn(s_.executor(), sendClose(s_.keepAlive(), st->id, std::move(error)),
                   asio::detached);
  }
}

asio::awaitable<void> Mux::sendClose(std::shared_ptr<void> keep, std::string id,
                                     std::string error) {
  (void)keep;  // the connection and this feature live until the notice is queued
  const protocol::RawJson notice = payloadOf(protocol::PortClose{std::move(id), std::move(error)});
  (void)co_await s_.reply(msg::kPortClose, "", notice);
}

}  // namespace corvane::portfwd
