// What a feature sees of its connection.
//
// A Session lives from admission until the connection's teardown has run and
// every task holding keepAlive() has ended. The connection's own loop (one
// thread, see executor()) runs every reader handler; features that work on
// other threads reach the connection only through the functions below.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "conn/peer.h"
#include "conn/video_streams.h"
#include "protocol/json_marks.h"
#include "protocol/records.h"
#include "util/error.h"

namespace corvane::conn {

class Session {
 public:
  virtual ~Session() = default;

  virtual const Peer& peer() const = 0;

  // Queues one control envelope, waiting at most 3 s for room ("control queue
  // saturated" then; "connection closed" once closed). Blocks: never call it
  // on the connection's own loop (a debug assertion says so); use reply there.
  virtual Result<> sendEnvelope(std::string_view type, std::string_view requestId,
                                const protocol::RawJson& payload) = 0;
  // The same for code on the connection's own loop: waits without blocking
  // the loop. Arguments are views the caller keeps alive across the await.
  virtual boost::asio::awaitable<Result<>> reply(std::string_view type, std::string_view requestId,
                                                 const protocol::RawJson& payload) = 0;

  // Media never blocks its producer: a full queue loses its oldest entry.
  // Any thread.
  virtual void queueJpegFrame(protocol::VideoFrame f) = 0;
  virtual void queueVideoFrame(protocol::VideoFrame f) = 0;
  virtual void queueAudioPacket(protocol::VideoFrame f) = 0;
  // A client acknowledged frame `seq`, sent at `sentTsUs` (0: unknown).
  // On the connection's own loop.
  virtual void frameAcked(std::uint32_t seq, std::uint64_t sentTsUs) = 0;

  // Sessions without a media writer keep the defaults of these three.
  // The writer's in-flight window as last seen: video frames written and not
  // yet acknowledged, and the highest acknowledged frame number. Any thread.
  struct WriterState {
    std::int32_t inFlight = 0;
    std::uint32_t lastAckedSeq = 0;
  };
  virtual WriterState writerState() const { return {}; }
  // Forgets the frames in flight (a new set of streams starts). Any thread.
  virtual void resetInFlight() {}
  // The family that owns the window streams; the writer reports written
  // frames to it and asks it about encoded video. Set once, before any frame
  // is queued; it must outlive the writer (features do).
  virtual void setVideoStreams(VideoStreams*) {}

  // How many control envelopes wait for the writer now; 0 for sessions
  // without a queue of their own. Bulk senders (terminal output) stay well
  // below the queue's capacity with it, so that answers and broadcasts
  // always find room. Any thread.
  virtual std::size_t controlQueued() const { return 0; }
  // For bulk senders on the connection's own loop: when `below` or more
  // control envelopes wait for the writer, waits until at most half that
  // many do (or the connection closed), so that a sender refills the queue
  // in batches instead of waking on every envelope the writer takes.
  // Sessions without a queue of their own answer at once.
  virtual boost::asio::awaitable<void> controlRoom(std::size_t below) {
    (void)below;
    co_return;
  }

  // Tears the connection down once; later calls do nothing. Any thread.
  virtual void close() = 0;
  virtual bool closed() const = 0;

  // The connection's own loop: timers and tasks of its handlers run there.
  virtual boost::asio::any_io_executor executor() = 0;
  // Keeps the connection's objects alive while a task still refers to them.
  virtual std::shared_ptr<void> keepAlive() = 0;
};

}  // namespace corvane::conn
