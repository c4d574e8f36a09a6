#include "streams/abr.h"

namespace corvane::streams {

namespace {

// Thresholds of the tiers below the top one, from the lowest: a smoothed
// round trip above the first or a backlog above the second gives that tier.
struct Threshold {
  double rttMs;
  double backlog;
};
constexpr std::array<Threshold, 4> kThresholds = {{
    {320, 524288},
    {150, 225280},
    {70, 131072},
    {30, 65536},
}};

constexpr double kRttKeep = 0.72;  // weight of the previous smoothed round trip
constexpr double kFrameKeep = 0.9;
constexpr double kBacklogUnit = 32768;  // frames larger than this weigh more in the backlog

constexpr std::int64_t kDropHoldMs = 600;
constexpr int kFastStreak = 4;
constexpr std::int64_t kFastHoldMs = 500;
constexpr double kFastRttMs = 20;
constexpr double kFastBacklog = 32768;
constexpr int kFastFromTier = 3;
constexpr int kSlowStreak = 12;
constexpr std::int64_t kSlowHoldMs = 2500;

}  // namespace

void AdaptiveController::NoteFrame(std::int64_t bytes) {
  const double b = static_cast<double>(bytes);
  frameBytes_ = frameBytes_ == 0 ? b : kFrameKeep * frameBytes_ + (1 - kFrameKeep) * b;
}

platform::StreamOptions AdaptiveController::CurrentOptions(std::uint32_t windowID,
                                                           bool showCursor) const {
  const Tier& t = kTiers[static_cast<std::size_t>(tier_)];
  platform::StreamOptions o;
  o.WindowID = windowID;
  o.MaxFPS = t.fps;
  o.MaxWidth = t.maxWidth;
  if (maxWidthCap_ > 0 && maxWidthCap_ < o.MaxWidth) o.MaxWidth = maxWidthCap_;
  o.Quality = t.quality;
  o.ShowCursor = showCursor;
  return o;
}

int AdaptiveController::targetTier(double rttMs, double backlog) {
  for (std::size_t i = 0; i < kThresholds.size(); ++i) {
    if (rttMs > kThresholds[i].rttMs || backlog > kThresholds[i].backlog) {
      return static_cast<int>(i);
    }
  }
  return static_cast<int>(kTiers.size()) - 1;
}

std::optional<platform::StreamOptions> AdaptiveController::ObserveAck(std::int64_t bufferedBytes,
                                                                      std::uint32_t windowID,
                                                                      bool showCursor, double rttMs,
                                                                      std::int64_t nowMs) {
  if (!enabled_) return std::nullopt;
  if (rttMs < 0) rttMs = 0;
  smoothedRttMs_ = smoothedRttMs_ == 0 ? rttMs : kRttKeep * smoothedRttMs_ + (1 - kRttKeep) * rttMs;
  const double weight = frameBytes_ > kBacklogUnit ? frameBytes_ / kBacklogUnit : 1;
  const double backlog = static_cast<double>(bufferedBytes) / weight;
  const int target = targetTier(smoothedRttMs_, backlog);
  const std::int64_t sinceChange = nowMs - lastTierChangeMs_;

  if (target < tier_) {
    goodStreak_ = 0;
    if (sinceChange < kDropHoldMs) return std::nullopt;
    tier_ = target;
  } else if (target > tier_) {
    ++goodStreak_;
    const bool fast =
        smoothedRttMs_ < kFastRttMs && backlog < kFastBacklog && tier_ >= kFastFromTier;
    const int streak = fast ? kFastStreak : kSlowStreak;
    const std::int64_t hold = fast ? kFastHoldMs : kSlowHoldMs;
    if (goodStreak_ < streak || sinceChange < hold) return std::nullopt;
    ++tier_;
    goodStreak_ = 0;
  } else {
    goodStreak_ = 0;
    return std::nullopt;
  }
  lastTierChangeMs_ = nowMs;
  return CurrentOptions(windowID, showCursor);
}

}  // namespace corvane::streams
