#include "features/ping.h"

#include "protocol/message_types.h"

namespace corvane::features {

Ping::Ping(const conn::FeatureContext& ctx) {
  ctx.router.on<protocol::RawJson>(
      protocol::msg::kPing, conn::RunOn::kReader,
      [&s =
           ctx.session](const conn::Request<protocol::RawJson>& r) -> boost::asio::awaitable<void> {
        (void)co_await s.reply(protocol::msg::kPong, r.requestId, r.payload);
      });
}

}  // namespace corvane::features
