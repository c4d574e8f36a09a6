// "frame_ack": a client acknowledged a video frame; the writer's in-flight
// window opens by one.
#pragma once

#include "conn/feature.h"

namespace corvane::features {

class FrameAck final : public conn::Feature {
 public:
  explicit FrameAck(const conn::FeatureContext& ctx);
};

}  // namespace corvane::features
