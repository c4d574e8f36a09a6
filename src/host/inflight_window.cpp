#include "host/inflight_window.h"

namespace corvane::host {

bool InFlightWindow::canSendJpeg(std::int64_t nowMs) {
  if (inFlight_ < kJpegWindow) return true;
  if (lastFrameAt_ == 0 || nowMs - lastFrameAt_ <= kExpiryMs) return false;
  inFlight_ = 0;
  return true;
}

InFlightWindow::Verdict InFlightWindow::video(bool hasStream, bool keyframe, bool& waitsForKeyframe,
                                              std::int64_t nowMs) {
  if (!hasStream) return Verdict::kDrop;
  if (waitsForKeyframe && !keyframe) return Verdict::kDrop;
  if (inFlight_ >= kVideoLimit && !canSendJpeg(nowMs)) {
    waitsForKeyframe = true;
    return Verdict::kDropAndRequestKeyframe;
  }
  waitsForKeyframe = false;
  return Verdict::kSend;
}

void InFlightWindow::sent(std::int64_t nowMs) {
  ++inFlight_;
  lastFrameAt_ = nowMs;
}

void InFlightWindow::acked(std::uint32_t seq) {
  if (inFlight_ > 0) --inFlight_;
  if (seq > lastAckedSeq_) lastAckedSeq_ = seq;
}

void InFlightWindow::expire(std::int64_t nowMs) {
  if (inFlight_ >= 1 && lastFrameAt_ != 0 && nowMs - lastFrameAt_ > kExpiryMs) inFlight_ = 0;
}

std::optional<std::int64_t> InFlightWindow::nextExpiryMs() const {
  if (inFlight_ < 1 || lastFrameAt_ == 0) return std::nullopt;
  return lastFrameAt_ + kExpiryMs + 1;
}

}  // namespace corvane::host
