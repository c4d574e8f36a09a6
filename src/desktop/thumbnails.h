// "get_thumbnails" and "get_app_icons": small JPEG pictures of windows and
// PNG icons of apps for a client's window picker, each request on a task of
// its own, sending only what changed or was not sent before.
//
// Thumbnail batches of one connection run one at a time, in order; the
// digest of the last picture sent per window (over the JPEG and the width
// asked for) decides whether a window's picture is sent again. App icons
// come from the cache all connections share.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>

#include "conn/feature.h"
#include "protocol/messages.h"

namespace corvane::desktop {

inline constexpr std::size_t kMaxThumbnailsPerBatch = 40;
inline constexpr int kMinThumbnailWidth = 240;
inline constexpr int kMaxThumbnailWidth = 800;
inline constexpr std::size_t kMaxIconsPerRequest = 200;
inline constexpr int kMinIconSize = 32;
inline constexpr int kMaxIconSize = 256;
// Thumbnail batches waiting behind the running one; past this the oldest
// waiting batch is dropped (a newer request asks for the same pictures).
inline constexpr std::size_t kMaxWaitingBatches = 8;

class Thumbnails final : public conn::Feature {
 public:
  explicit Thumbnails(const conn::FeatureContext& ctx);

 private:
  using Digest = std::array<std::uint8_t, 32>;

  boost::asio::awaitable<void> thumbnails(const conn::Request<protocol::GetThumbnailsRequest>& r);
  boost::asio::awaitable<void> batch(const conn::Request<protocol::GetThumbnailsRequest>& r);
  boost::asio::awaitable<void> icons(const conn::Request<protocol::GetAppIconsRequest>& r);

  conn::Session& s_;
  const conn::Services& svc_;
  // On the connection's loop only.
  std::map<std::uint32_t, Digest> sent_;
  std::deque<conn::Request<protocol::GetThumbnailsRequest>> waiting_;
  bool busy_ = false;
};

}  // namespace corvane::desktop
