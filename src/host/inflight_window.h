// The in-flight window of a connection's writer: how many video frames were
// written and not yet acknowledged, and whether the next one may go.
//
// A pure state machine: it performs no I/O, locking or clock reads of its
// own; every call takes `nowMs` (Unix milliseconds). The writer and the
// acknowledgement path both run on the connection's loop, so it needs no
// lock.
//
// - JPEG: at most kJpegWindow frames in flight. A window that has stayed full
//   for more than kExpiryMs is taken as lost acknowledgements and reopens.
// - H.264/HEVC: up to kVideoLimit frames in flight. When that is reached the
//   frame is dropped, its stream waits for a keyframe (one is requested) and
//   frames of that stream are dropped until a keyframe comes.
#pragma once

#include <cstdint>
#include <optional>

namespace corvane::host {

class InFlightWindow {
 public:
  static constexpr std::int32_t kJpegWindow = 2;
  static constexpr std::int32_t kVideoLimit = 30;
  static constexpr std::int64_t kExpiryMs = 1200;

  enum class Verdict {
    kSend,                    // account and write it
    kDrop,                    // drop it
    kDropAndRequestKeyframe,  // drop it and ask the stream for a keyframe
  };

  // Whether a JPEG frame may be written now (reopens an expired window).
  bool canSendJpeg(std::int64_t nowMs);

  // The verdict on one encoded video frame. `hasStream`: the frame's window
  // has a stream; `waitsForKeyframe` is that stream's flag, updated here.
  Verdict video(bool hasStream, bool keyframe, bool& waitsForKeyframe, std::int64_t nowMs);

  // A video frame (JPEG or encoded) was written to the socket.
  void sent(std::int64_t nowMs);

  // An acknowledgement: one frame less in flight (never below 0), and the
  // highest sequence number seen so far.
  void acked(std::uint32_t seq);

  // Forgets the frames in flight: a new set of streams starts over.
  void reset() { inFlight_ = 0; }

  // The periodic check: a window with frames in flight and no frame for more
  // than kExpiryMs is taken as lost.
  void expire(std::int64_t nowMs);

  // When expire() next has something to do: nullopt while nothing is in
  // flight (the writer then arms no timer).
  std::optional<std::int64_t> nextExpiryMs() const;

  std::int32_t inFlight() const { return inFlight_; }
  std::uint32_t lastAckedSeq() const { return lastAckedSeq_; }
  std::int64_t lastFrameAtMs() const { return lastFrameAt_; }

 private:
  std::int32_t inFlight_ = 0;
  std::int64_t lastFrameAt_ = 0;  // 0: no frame yet
  std::uint32_t lastAckedSeq_ = 0;
};

}  // namespace corvane::host
