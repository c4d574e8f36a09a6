// The host's sound output, for streaming it to a client.
//
// StartAudio answers once capture runs; packets then go to `onPacket` on
// the capturer's own thread until `stop` is signalled. On failure
// `onPacket` is never called.
#pragma once

#include <functional>
#include <stop_token>

#include "protocol/records.h"
#include "util/error.h"

namespace corvane::platform {

class AudioCapturer {
 public:
  virtual ~AudioCapturer() = default;
  virtual Result<> StartAudio(std::stop_token stop,
                              std::function<void(protocol::VideoFrame)> onPacket) = 0;
};

}  // namespace corvane::platform
