#include "features/frame_ack.h"

#include "protocol/message_types.h"
#include "protocol/messages.h"

namespace corvane::features {

FrameAck::FrameAck(const conn::FeatureContext& ctx) {
  ctx.router.on<protocol::FrameAckPayload>(
      protocol::msg::kFrameAck, conn::RunOn::kReader,
      [&s = ctx.session](const conn::Request<protocol::FrameAckPayload>& r) {
        s.frameAcked(r.payload.frame_seq, r.payload.sent_ts_us);
      });
}

}  // namespace corvane::features
