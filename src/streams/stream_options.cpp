#include "streams/stream_options.h"

#include <algorithm>

namespace corvane::streams {

namespace {

int inRange(std::int64_t v, std::int64_t lo, std::int64_t hi) {
  return static_cast<int>(std::clamp<std::int64_t>(v, lo, hi));
}

}  // namespace

std::uint8_t CodecOf(std::string_view codec) {
  if (codec == "h264") return protocol::kCodecH264;
  if (codec == "hevc") return protocol::kCodecHEVC;
  if (codec == "hevc444") return protocol::kCodecHEVC444;
  return 0;
}

platform::StreamOptions RequestOptions(const protocol::StartWindowStreamRequest& r) {
  platform::StreamOptions o;
  o.WindowID = r.window_id;
  o.MaxFPS = r.max_fps <= 0 ? kDefaultFps : inRange(r.max_fps, 1, kMaxFps);
  o.MaxWidth = r.max_width <= 0 ? kDefaultWidth : inRange(r.max_width, 1, kMaxSide);
  o.Quality = r.quality <= 0 ? kDefaultQuality : inRange(r.quality, 1, kMaxQuality);
  o.ShowCursor = r.show_cursor;
  o.Codec = CodecOf(r.codec);
  if (IsDisplay(r.window_id)) {
    o.FitWidth = inRange(r.fit_width, 0, kMaxSide);
    o.FitHeight = inRange(r.fit_height, 0, kMaxSide);
    o.FitExact = r.fit_exact;
  }
  return o;
}

int WidthCap(std::int64_t maxWidth) { return maxWidth <= 0 ? 0 : inRange(maxWidth, 1, kMaxSide); }

std::uint64_t Fnv1a64(std::span<const std::uint8_t> data) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint8_t b : data) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace corvane::streams
