#include "catalog/launch_app.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>

#include "catalog/registry.h"
#include "conn/pool_await.h"
#include "protocol/error_codes.h"
#include "protocol/json.h"
#include "protocol/message_types.h"
#include "pty/manager.h"

namespace corvane::catalog {

namespace asio = boost::asio;

Result<> launchApp(const conn::Services& svc, const protocol::LaunchAppRequest& req) {
  Registry* cat = svc.catalog;
  if (cat == nullptr) return Fail("this host has no app catalog");
  const PresetSpec* p = cat->preset(req.app_id);
  if (p != nullptr && svc.terminals != nullptr && cat->resolveGUIApp(*p).appPath.empty()) {
    // No desktop application here: the command-line tool in a terminal.
    if (std::string cli = cat->ResolveCLICommand(p->ID); !cli.empty()) {
      protocol::TermCreateRequest t;
      t.preset_id = p->ID;
      t.args = req.args;
      t.cwd = req.workspace_path;
      auto sess = svc.terminals->Create(cli, t);
      if (!sess) return std::unexpected(sess.error());
      return {};
    }
  }
  return cat->LaunchGUIApp(req.app_id, req.workspace_path, req.args);
}

LaunchAppFeature::LaunchAppFeature(const conn::FeatureContext& ctx)
    : LaunchAppFeature(ctx, kLaunchSnapshotDelay) {}

LaunchAppFeature::LaunchAppFeature(const conn::FeatureContext& ctx,
                                   std::chrono::milliseconds snapshotDelay)
    : s_(ctx.session), svc_(ctx.services), snapshotDelay_(snapshotDelay) {
  ctx.router.on<protocol::LaunchAppRequest>(
      protocol::msg::kLaunchApp, conn::RunOn::kReader,
      [this](const conn::Request<protocol::LaunchAppRequest>& r) { return run(r); });
}

asio::awaitable<void> LaunchAppFeature::run(const conn::Request<protocol::LaunchAppRequest>& r) {
  auto work = [&svc = svc_, req = r.payload] { return launchApp(svc, req); };
  const Result<> launched = co_await conn::awaitOnPool(*svc_.pool, work);
  if (!launched) {
    const protocol::RawJson err{protocol::ToJson(
        protocol::ErrorPayload{protocol::code::kLaunchFailed, launched.error().text})};
    (void)co_await s_.reply(protocol::msg::kError, r.requestId, err);
    co_return;
  }
  // The snapshot follows on a task of its own, so the reader goes on.
  auto later = [this, keep = s_.keepAlive()]() -> asio::awaitable<void> {
    asio::steady_timer t(s_.executor(), snapshotDelay_);
    (void)co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    if (s_.closed() || svc_.state == nullptr) co_return;
    auto build = [state = svc_.state] {
      return protocol::RawJson{protocol::ToJson(state->Snapshot())};
    };
    const protocol::RawJson snap = co_await conn::awaitOnPool(*svc_.pool, build);
    (void)co_await s_.reply(protocol::msg::kStateSnapshot, "", snap);
  };
  asio::co_spawn(s_.executor(), std::move(later), asio::detached);
}

}  // namespace corvane::catalog
