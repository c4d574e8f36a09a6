#include "net/wake_feature.h"

#include "conn/pool_await.h"
#include "protocol/json.h"
#include "protocol/message_types.h"
#include "util/log.h"
#include "util/quote.h"

namespace corvane::net {

namespace asio = boost::asio;

namespace {

const WakeSender& NetworkSender() {
  static const WakeSender sender;
  return sender;
}

}  // namespace

WakeFeature::WakeFeature(const conn::FeatureContext& ctx) : WakeFeature(ctx, NetworkSender()) {}

WakeFeature::WakeFeature(const conn::FeatureContext& ctx, const WakeSender& sender)
    : s_(ctx.session), svc_(ctx.services), sender_(sender) {
  ctx.router.on<protocol::WakeRequest>(
      protocol::msg::kWake, conn::RunOn::kTask,
      [this](const conn::Request<protocol::WakeRequest>& r) { return run(r); });
}

asio::awaitable<void> WakeFeature::run(const conn::Request<protocol::WakeRequest>& r) {
  protocol::WakeResult res;
  const auto& targets = r.payload.targets;
  if (targets.empty() || targets.size() > kMaxWakeTargets) {
    res.error = kNoComputersToWake;
  } else {
    // The device name is the peer's own: quoted, so it cannot forge a line.
    util::Logf("wake: {} interface(s), asked by {}", targets.size(),
               util::QuoteUntrusted(s_.peer().deviceName));
    auto work = [&sender = sender_, targets] { return sender.Send(targets); };
    const WakeOutcome out = co_await conn::awaitOnPool(*svc_.pool, work);
    res.sent = out.sent;
    res.error = out.error;
  }
  const protocol::RawJson msg{protocol::ToJson(res)};
  (void)co_await s_.reply(protocol::msg::kWakeResult, r.requestId, msg);
}

}  // namespace corvane::net
