#include "unlock/unlock_feature.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "conn/pool_await.h"
#include "protocol/json.h"
#include "protocol/message_types.h"
#include "unlock/unlocker.h"

namespace corvane::unlock {

namespace asio = boost::asio;

UnlockFeature::UnlockFeature(const conn::FeatureContext& ctx)
    : s_(ctx.session), svc_(ctx.services) {
  ctx.router.on<protocol::UnlockHostRequest>(
      protocol::msg::kUnlockHost, conn::RunOn::kTask,
      [this](const conn::Request<protocol::UnlockHostRequest>& r) { return run(r); });
}

asio::awaitable<void> UnlockFeature::run(const conn::Request<protocol::UnlockHostRequest>& r) {
  if (busy_) {
    const protocol::RawJson busy{
        protocol::ToJson(protocol::ErrorPayload{kUnlockBusyCode, kUnlockBusyText})};
    (void)co_await s_.reply(protocol::msg::kError, r.requestId, busy);
    co_return;
  }
  busy_ = true;
  auto work = [u = svc_.unlocker, id = s_.peer().deviceID, req = r.payload] {
    return u->UnlockForDevice(id, req);
  };
  const UnlockHostAnswer ans = co_await conn::awaitOnPool(*svc_.pool, work);
  const protocol::RawJson result{protocol::ToJson(ans.result)};
  (void)co_await s_.reply(protocol::msg::kUnlockHostResult, r.requestId, result);
  busy_ = false;
  if (!ans.broadcastSnapshot) co_return;
  // Wait a moment so the snapshot carries the lock state the unlock led to.
  asio::steady_timer t(s_.executor(), kUnlockSnapshotDelay);
  (void)co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  auto tell = [state = svc_.state, bc = svc_.broadcast] {
    bc->broadcastEnvelope(protocol::msg::kStateSnapshot,
                          protocol::RawJson{protocol::ToJson(state->Snapshot())});
  };
  (void)co_await conn::awaitOnPool(*svc_.pool, tell);
}

}  // namespace corvane::unlock
