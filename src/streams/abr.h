// The adaptive quality controller of a connection: from the acknowledgements
// of its primary stream it estimates the round trip and the backlog of frames
// not yet sent, and moves between five quality tiers; the tier gives the
// frame rate, width and JPEG quality of the stream.
//
// A pure state machine: no I/O, no clock reads and no lock of its own. Every
// call that needs the time takes `nowMs` (Unix milliseconds); the owner
// serialises the calls.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/window_stream.h"

namespace corvane::streams {

struct Tier {
  int fps = 0;
  int maxWidth = 0;
  int quality = 0;
};

inline constexpr std::array<Tier, 5> kTiers = {{
    {12, 960, 40},
    {20, 1440, 58},
    {30, 2048, 74},
    {60, 2880, 84},
    {60, 3840, 90},
}};
inline constexpr int kStartTier = 3;

class AdaptiveController {
 public:
  // A new connection: enabled, at kStartTier, its last change at `nowMs`.
  explicit AdaptiveController(std::int64_t nowMs) : lastTierChangeMs_(nowMs) {}

  void SetEnabled(bool on) { enabled_ = on; }
  bool Enabled() const { return enabled_; }
  // A positive cap limits the width of every tier; 0 or less limits nothing.
  void SetMaxWidthCap(int cap) { maxWidthCap_ = cap; }

  // A frame of `bytes` was sent: the smoothed frame size follows it.
  void NoteFrame(std::int64_t bytes);

  // The options of the current tier for a stream of `windowID`.
  platform::StreamOptions CurrentOptions(std::uint32_t windowID, bool showCursor) const;

  // One acknowledgement of the primary stream: `bufferedBytes` waiting in a
  // frames channel (0 on the WebSocket) and the round trip in ms. Answers
  // the options of the new tier when the tier changed.
  std::optional<platform::StreamOptions> ObserveAck(std::int64_t bufferedBytes,
                                                    std::uint32_t windowID, bool showCursor,
                                                    double rttMs, std::int64_t nowMs);

  int tier() const { return tier_; }
  double smoothedRttMs() const { return smoothedRttMs_; }
  double frameBytes() const { return frameBytes_; }

 private:
  static int targetTier(double rttMs, double backlog);

  bool enabled_ = true;
  int tier_ = kStartTier;
  double smoothedRttMs_ = 0;
  std::int64_t lastTierChangeMs_ = 0;
  int goodStreak_ = 0;
  int maxWidthCap_ = 0;
  double frameBytes_ = 0;
};

}  // namespace corvane::streams
