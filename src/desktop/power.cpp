/*
 * Answers a power request by checking the action against the host's own list and running it, all
 * in one piece of work on the pool. The coroutine then sends the result, success or refusal, under
 * the request's id.
 */
#include "desktop/power.h"

#include <algorithm>

#include "conn/pool_await.h"
#include "platform/power_controller.h"
#include "platform/provider.h"
#include "protocol/json.h"
#include "protocol/message_types.h"
#include "util/log.h"
#include "util/quote.h"

namespace corvane::desktop {

namespace asio = boost::asio;

PowerFeature::PowerFeature(const conn::FeatureContext& ctx) : s_(ctx.session), svc_(ctx.services) {
  ctx.router.on<protocol::PowerRequest>(
      protocol::msg::kPower, conn::RunOn::kTask,
      [this](const conn::Request<protocol::PowerRequest>& r) { return run(r); });
}

asio::awaitable<void> PowerFeature::run(const conn::Request<protocol::PowerRequest>& r) {
  // The captures are filled in here, before the work moves to the pool, so the pool thread uses
  // copies and does not touch the session or the request.
  auto work = [pc = svc_.provider ? svc_.provider->power() : nullptr, action = r.payload.action,
               device = s_.peer().deviceName] {
    protocol::PowerResult res{.action = action};
    std::vector<std::string> offered;
    if (pc) offered = pc->PowerActions();
    // Without a controller the list stays empty, so the client gets a refusal instead of silence.
    if (std::find(offered.begin(), offered.end(), action) == offered.end()) {
      res.error = kPowerUnsupported;
      return res;
    }
    // The action is one the host listed; the name came from the client.
    util::Logf("power: {} asked by {}", action, util::QuoteUntrusted(device));
    if (auto done = pc->Power(action); done) {
      res.ok = true;
    } else {
      res.error = done.error().text;
    }
    return res;
  };
  const protocol::PowerResult res = co_await conn::awaitOnPool(*svc_.pool, work);
  const protocol::RawJson msg{protocol::ToJson(res)};
  (void)co_await s_.reply(protocol::msg::kPowerResult, r.requestId, msg);
}

}  // namespace corvane::desktop
