// The window streams of a connection as its writer sees them. The family
// that owns the streams hands this to its Session; the writer calls it on
// the connection's loop, for the frames it writes, and the encoded-video
// queue from the capture thread when it overflows.
#pragma once

#include <cstdint>
#include <optional>

#include "protocol/records.h"

namespace corvane::conn {

class VideoStreams {
 public:
  virtual ~VideoStreams() = default;
  // A video frame (JPEG or encoded) was written to the socket.
  virtual void frameWritten(const protocol::VideoFrame& f) = 0;
  // Encoded video of `windowID`: nullopt when the connection has no stream
  // of that window, else whether that stream waits for a keyframe.
  virtual std::optional<bool> keyframeWait(std::uint32_t windowID) = 0;
  // The writer set the stream's keyframe wait; `request` asks its encoder for
  // a keyframe. Any thread.
  virtual void setKeyframeWait(std::uint32_t windowID, bool waits, bool request) = 0;
};

}  // namespace corvane::conn
