#include "features/list_state.h"

#include "conn/pool_await.h"
#include "protocol/json.h"
#include "protocol/message_types.h"

namespace corvane::features {

ListState::ListState(const conn::FeatureContext& ctx) {
  ctx.router.on<protocol::RawJson>(
      protocol::msg::kListState, conn::RunOn::kReader,
      [&s = ctx.session, &svc = ctx.services](
          const conn::Request<protocol::RawJson>& r) -> boost::asio::awaitable<void> {
        auto build = [state = svc.state] {
          return protocol::RawJson{protocol::ToJson(state->Snapshot())};
        };
        const protocol::RawJson snap = co_await conn::awaitOnPool(*svc.pool, build);
        (void)co_await s.reply(protocol::msg::kStateSnapshot, r.requestId, snap);
      });
}

}  // namespace corvane::features
