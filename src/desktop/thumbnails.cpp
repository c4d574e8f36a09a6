/*
 * Serves two requests on the connection's loop, with the drawing done on the pool. Thumbnail
 * requests go into a queue that a single running coroutine empties, so sent_ is used by one batch
 * at a time. Icon requests do not queue: they map app ids to paths from a state snapshot, then try
 * the shared cache before drawing. Both stop between items once the session has closed or a reply
 * fails.
 */
#include "desktop/thumbnails.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "conn/pool_await.h"
#include "crypto/crypto.h"
#include "desktop/desktop.h"
#include "platform/app_icons.h"
#include "platform/provider.h"
#include "platform/window_source.h"
#include "protocol/json.h"
#include "protocol/message_types.h"

namespace corvane::desktop {

namespace asio = boost::asio;

Thumbnails::Thumbnails(const conn::FeatureContext& ctx) : s_(ctx.session), svc_(ctx.services) {
  ctx.router.on<protocol::GetThumbnailsRequest>(
      protocol::msg::kGetThumbnails, conn::RunOn::kTask,
      [this](const conn::Request<protocol::GetThumbnailsRequest>& r) { return thumbnails(r); });
  ctx.router.on<protocol::GetAppIconsRequest>(
      protocol::msg::kGetAppIcons, conn::RunOn::kTask,
      [this](const conn::Request<protocol::GetAppIconsRequest>& r) { return icons(r); });
}

asio::awaitable<void> Thumbnails::thumbnails(
    const conn::Request<protocol::GetThumbnailsRequest>& r) {
  waiting_.push_back(r);
  // The limit is applied before the busy check, so it also holds while a batch runs: a ninth
  // waiting request pushes out the oldest one.
  if (waiting_.size() > kMaxWaitingBatches) waiting_.pop_front();
  // The flag needs no lock because the handlers share the connection's loop, and there is no
  // suspension between this test and setting it.
  if (busy_) co_return;  // the running task takes it in turn
  busy_ = true;
  while (!waiting_.empty() && !s_.closed()) {
    auto next = std::move(waiting_.front());
    waiting_.pop_front();
    co_await batch(next);
  }
  waiting_.clear();
  busy_ = false;
}

asio::awaitable<void> Thumbnails::batch(const conn::Request<protocol::GetThumbnailsRequest>& r) {
  auto* ws = svc_.provider ? svc_.provider->windows() : nullptr;
  if (!ws) co_return;
  const int width = static_cast<int>(
      std::clamp<std::int64_t>(r.payload.max_width, kMinThumbnailWidth, kMaxThumbnailWidth));
  const std::size_t n = std::min(r.payload.window_ids.size(), kMaxThumbnailsPerBatch);
  for (std::size_t i = 0; i < n; ++i) {
    if (s_.closed()) co_return;
    const std::uint32_t id = r.payload.window_ids[i];
    auto shot = [ws, id, width] { return ws->WindowThumbnail(id, width); };
    Result<platform::Thumbnail> t = co_await conn::awaitOnPool(*svc_.pool, shot);
    // A window that cannot be captured is skipped and the rest of the batch goes on; its old
    // digest stays for the next comparison.
    if (!t) continue;
    // The clamped width goes into the digest low byte first: 800 is 0x320 and gives 0x20, 0x03.
    // The same JPEG asked for at another width therefore counts as new.
    const std::uint8_t w2[2] = {static_cast<std::uint8_t>(width & 0xFF),
                                static_cast<std::uint8_t>((width >> 8) & 0xFF)};
    const Digest d = crypto::Sha256({crypto::ByteView(t->Jpeg), crypto::ByteView(w2)});
    auto it = sent_.find(id);
    if (it != sent_.end() && it->second == d) continue;
    sent_[id] = d;
    const protocol::RawJson msg{protocol::ToJson(protocol::WindowThumbnail{
        .window_id = id, .width = t->Width, .height = t->Height, .jpeg = std::move(t->Jpeg)})};
    Result<> sent = co_await s_.reply(protocol::msg::kWindowThumbnail, r.requestId, msg);
    if (!sent) co_return;
  }
}

asio::awaitable<void> Thumbnails::icons(const conn::Request<protocol::GetAppIconsRequest>& r) {
  auto* ip = svc_.provider ? svc_.provider->appIcons() : nullptr;
  if (!ip || !svc_.state) co_return;
  auto paths = [state = svc_.state] {
    std::map<std::string, std::string, std::less<>> out;
    for (auto& app : state->Snapshot().apps) {
      // Apps without a path are left out, so a request for their icon is passed over below.
      if (!app.app_path.empty()) out.emplace(app.id, app.app_path);
    }
    return out;
  };
  const std::map<std::string, std::string, std::less<>> byID =
      co_await conn::awaitOnPool(*svc_.pool, paths);
  // Clamping comes before the cache key is made, so requests for sizes 10 and 32 share the entry
  // ending in "@32".
  const int size =
      static_cast<int>(std::clamp<std::int64_t>(r.payload.size, kMinIconSize, kMaxIconSize));
  IconCache* cache = svc_.desktop ? &svc_.desktop->icons() : nullptr;
  const std::size_t n = std::min(r.payload.app_ids.size(), kMaxIconsPerRequest);
  for (std::size_t i = 0; i < n; ++i) {
    if (s_.closed()) co_return;
    const std::string& id = r.payload.app_ids[i];
    auto path = byID.find(id);
    if (path == byID.end()) continue;
    const std::string key = IconCache::Key(path->second, size);
    std::optional<protocol::Bytes> png = cache ? cache->Find(key) : std::nullopt;
    if (!png) {
      auto draw = [ip, p = path->second, size] {
        auto icon = ip->AppIcon(p, size);
        return icon ? std::move(*icon) : protocol::Bytes{};
      };
      // No lock is held between Find and Put, so two connections may draw the same icon; the later
      // Put replaces the earlier bytes.
      protocol::Bytes got = co_await conn::awaitOnPool(*svc_.pool, draw);
      if (cache) cache->Put(key, got);
      png = std::move(got);
    }
    // Empty bytes stand for a failed icon, just drawn or from the cache; the client gets no
    // message for it.
    if (png->empty()) continue;
    const protocol::RawJson msg{
        protocol::ToJson(protocol::AppIcon{.app_id = id, .png = std::move(*png)})};
    Result<> sent = co_await s_.reply(protocol::msg::kAppIcon, r.requestId, msg);
    if (!sent) co_return;
  }
}

}  // namespace corvane::desktop
