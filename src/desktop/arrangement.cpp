#include "desktop/arrangement.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "conn/pool_await.h"
#include "desktop/desktop.h"
#include "platform/provider.h"
#include "platform/window_source.h"
#include "protocol/error_codes.h"
#include "protocol/json.h"
#include "protocol/message_types.h"

namespace corvane::desktop {

namespace asio = boost::asio;

Arrangement::Arrangement(const conn::FeatureContext& ctx) : s_(ctx.session), svc_(ctx.services) {
  owner_ = Desktop::OwnerOf(s_);
  ctx.router.on<protocol::FocusWindowRequest>(
      protocol::msg::kFocusWindow, conn::RunOn::kReader,
      [this](const conn::Request<protocol::FocusWindowRequest>& r) { return focus(r); });
  ctx.router.on<protocol::ResizeWindowRequest>(
      protocol::msg::kResizeWindow, conn::RunOn::kReader,
      [this](const conn::Request<protocol::ResizeWindowRequest>& r) { return resize(r); });
  ctx.router.on<protocol::RestoreWindowsRequest>(
      protocol::msg::kRestoreWindows, conn::RunOn::kReader,
      [this](const conn::Request<protocol::RestoreWindowsRequest>& r) { return restore(r); },
      conn::BadPayload::kDefault);
}

void Arrangement::close() {
  if (svc_.desktop) svc_.desktop->RestoreOwnedByLater(owner_);
}

asio::awaitable<void> Arrangement::focus(const conn::Request<protocol::FocusWindowRequest>& r) {
  auto* ws = svc_.provider ? svc_.provider->windows() : nullptr;
  const std::uint32_t id = r.payload.window_id;
  if (!ws || id >= kFirstDisplayID) co_return;
  auto work = [ws, id] { return ws->FocusWindow(id); };
  const Result<> done = co_await conn::awaitOnPool(*svc_.pool, work);
  (void)done;  // not reported
}

asio::awaitable<void> Arrangement::resize(const conn::Request<protocol::ResizeWindowRequest>& r) {
  const protocol::ResizeWindowRequest& req = r.payload;
  if (req.window_id >= kFirstDisplayID) co_return;
  auto* ws = svc_.provider ? svc_.provider->windows() : nullptr;
  Result<> done = Fail(kNoWindowsText);
  if (ws) {
    auto work = [ws, d = svc_.desktop, owner = owner_, &req] {
      if (d) d->resized().Record(owner, req.window_id, req.width, req.height);
      return ws->ResizeWindow(req.window_id, req.width, req.height);
    };
    done = co_await conn::awaitOnPool(*svc_.pool, work);
    // Closed meanwhile: its close may have put its windows back before this
    // resize was recorded; put this one back too.
    if (s_.closed() && svc_.desktop) svc_.desktop->RestoreOwnedByLater(owner_);
  }
  if (!done) {
    const protocol::RawJson msg{
        protocol::ToJson(protocol::ErrorPayload{protocol::code::kResizeFailed, done.error().text})};
    (void)co_await s_.reply(protocol::msg::kError, r.requestId, msg);
    co_return;
  }
  asio::co_spawn(
      s_.executor(),
      [this, keep = s_.keepAlive()]() -> asio::awaitable<void> { co_await snapshotLater(); },
      asio::detached);
}

asio::awaitable<void> Arrangement::snapshotLater() {
  if (!svc_.state) co_return;
  const auto wait =
      svc_.desktop ? svc_.desktop->delays().snapshotAfterResize : Delays{}.snapshotAfterResize;
  asio::steady_timer t(s_.executor(), wait);
  (void)co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  if (s_.closed()) co_return;
  auto build = [state = svc_.state] {
    return protocol::RawJson{protocol::ToJson(state->Snapshot())};
  };
  const protocol::RawJson snap = co_await conn::awaitOnPool(*svc_.pool, build);
  (void)co_await s_.reply(protocol::msg::kStateSnapshot, "", snap);
}

asio::awaitable<void> Arrangement::restore(
    const conn::Request<protocol::RestoreWindowsRequest>& r) {
  if (!svc_.desktop) co_return;
  auto work = [d = svc_.desktop, id = r.payload.window_id] { return d->RestoreWindows(id); };
  const int handled = co_await conn::awaitOnPool(*svc_.pool, work);
  (void)handled;
}

}  // namespace corvane::desktop
