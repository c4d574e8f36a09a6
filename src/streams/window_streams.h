// The window streams of one connection: "start_window_stream",
// "update_window_stream", "stop_window_stream", "keyframe_request" and
// "frame_ack".
//
// Starts, updates and stops are operations of one queue per connection,
// run one at a time in arrival order on the task pool (starting a capture
// may block). A start without `add` replaces the starts still queued;
// queued stops and updates stay. A connection may stream several windows;
// its primary stream steers the adaptive controller and reports
// "stream_stats" once a second.
//
// Frames come from the capture threads: each is numbered per stream (the
// first one 1), stamped, and queued for the writer without waiting; a JPEG
// identical to the previous one is dropped once the client has acknowledged
// a frame and nothing is in flight. The writer reports what it wrote
// (conn::VideoStreams) and acknowledgements release its in-flight window.
//
// Locks: `streamMu_` guards the stream table and the primary, `opMu_` the
// queue, `abrMu_` the adaptive controller; none is held while calling the
// provider, cancelling a stream or sending, and never two at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "conn/feature.h"
#include "conn/video_streams.h"
#include "platform/window_stream.h"
#include "protocol/messages.h"
#include "streams/abr.h"

namespace corvane::util {
class Clock;
}
namespace corvane::desktop {
class Desktop;
class PopupWatch;
}  // namespace corvane::desktop
namespace corvane::clipboard {
class ClipboardWatch;
}

namespace corvane::streams {

class SleepAssertion;

// At most one keyframe request per stream in this time.
inline constexpr std::int64_t kKeyframeGapMs = 250;
inline constexpr auto kStatsEvery = std::chrono::seconds(1);
// The text of a start on a host without windows.
inline constexpr char kNoWindowsText[] = "this host has no windows to stream";

class WindowStreams final : public std::enable_shared_from_this<WindowStreams>,
                            public conn::VideoStreams {
 public:
  // Runs one function on a thread that may block.
  using Post = std::function<void(std::function<void()>)>;

  struct Stream {
    std::uint32_t winID = 0;
    std::stop_source stop;
    std::shared_ptr<platform::StreamController> ctrl;  // under streamMu_, set once started
    std::atomic<bool> showCursor{false};
    std::atomic<std::uint32_t> seq{0};
    std::atomic<bool> needKey{false};
    std::atomic<std::int64_t> lastKeyReq{0};
    std::atomic<std::uint64_t> lastHash{0};
  };

  // Makes the streams of `ctx.session` and registers their handlers.
  // `post` defaults to the services' task pool.
  static std::shared_ptr<WindowStreams> Make(const conn::FeatureContext& ctx, Post post = {});

  WindowStreams(conn::Session& s, const conn::Services& svc, Post post);
  WindowStreams(const WindowStreams&) = delete;
  WindowStreams& operator=(const WindowStreams&) = delete;

  // Stops every stream; later operations are skipped. Any thread.
  void close();

  // ---- conn::VideoStreams (the writer, on the connection's loop) ----
  void frameWritten(const protocol::VideoFrame& f) override;
  std::optional<bool> keyframeWait(std::uint32_t windowID) override;
  void setKeyframeWait(std::uint32_t windowID, bool waits, bool request) override;

  // ---- the messages (what the handlers call) ----
  void queueStart(protocol::StartWindowStreamRequest req, std::string requestId);
  void queueUpdate(protocol::StartWindowStreamRequest req);
  void queueStop(std::uint32_t windowID);
  void keyframeRequest(std::uint32_t windowID);
  void frameAck(const protocol::FrameAckPayload& ack);

  // "stream_stats" since the previous report at `sinceMs`: takes and zeroes
  // the counters.
  protocol::StreamStats takeStats(std::int64_t sinceMs, std::int64_t nowMs);

  // ---- state, any thread ----
  std::vector<std::uint32_t> windows() const;  // streamed windows, ascending
  std::uint32_t primary() const;
  // No operation queued or running.
  bool idle() const;
  int tier() const;

 private:
  struct Op {
    std::function<void()> run;
    bool starts = false;
    bool replaces = false;
  };

  void queueOp(Op op);
  void drainOps();
  void startStream(const protocol::StartWindowStreamRequest& req, const std::string& requestId);
  void updateStream(const protocol::StartWindowStreamRequest& req);
  // Stops the stream of `windowID`, or all of them for 0.
  void stopWindowStream(std::uint32_t windowID);
  // Stops every stream and lets go of this connection's privacy curtain.
  void stopAll();
  void setCurtain(bool on);
  void syncSleep();
  void onFrame(const std::shared_ptr<Stream>& st, platform::CapturedFrame f);
  void requestKeyframe(Stream& st, std::int64_t nowMs);
  void startStatsReporter(std::shared_ptr<Stream> st);
  // The stream's watcher, every kPopupCheckInterval until the stream stops:
  // pushes the host's clipboard changes ("clipboard_sync"), then announces
  // new windows of the streamed window's process (`watch`, null for none).
  void startWatcher(std::shared_ptr<Stream> st, std::shared_ptr<clipboard::ClipboardWatch> clip,
                    std::shared_ptr<desktop::PopupWatch> watch);
  std::int64_t nowUs() const;
  std::int64_t nowMs() const { return nowUs() / 1000; }
  bool closed() const;

  conn::Session& session_;
  std::weak_ptr<void> sessionAlive_;
  platform::Provider* provider_;
  SleepAssertion* sleep_;
  desktop::Desktop* desktop_;  // resized windows and the privacy curtain; null in some tests
  conn::TaskPool* pool_;
  conn::HostState* state_;
  const std::atomic<bool>* clipOff_;  // the server's clipboard switch; may be null
  const util::Clock* clock_;
  Post post_;

  mutable std::mutex opMu_;
  std::deque<Op> ops_;
  bool opBusy_ = false;
  std::atomic<bool> closed_{false};

  mutable std::mutex streamMu_;
  std::map<std::uint32_t, std::shared_ptr<Stream>> streams_;
  std::uint32_t primary_ = 0;
  bool holdsSleep_ = false;

  mutable std::mutex abrMu_;
  AdaptiveController abr_;

  std::atomic<std::int64_t> statFrames_{0}, statBytes_{0}, statDeliveryUs_{0}, statAcks_{0};
  std::atomic<bool> statDirect_{false};
  std::atomic<std::uint32_t> statW_{0}, statH_{0};
};

// The family object of a connection: owns its WindowStreams.
class StreamsFeature final : public conn::Feature {
 public:
  explicit StreamsFeature(const conn::FeatureContext& ctx) : streams_(WindowStreams::Make(ctx)) {}
  void close() override { streams_->close(); }
  WindowStreams& streams() { return *streams_; }

 private:
  std::shared_ptr<WindowStreams> streams_;
};

}  // namespace corvane::streams
