// "power": runs one of the host's power actions (lock, sleep, restart, shut
// down, log out) for a client and answers "power_result" with its
// request_id. Only an action the host lists, spelled exactly as it lists
// it, ever runs; the rest are refused with kPowerUnsupported. The action
// runs on the task pool: it may take long, or not return at all when it
// ends this process.
#pragma once

#include "conn/feature.h"
#include "protocol/messages.h"

namespace corvane::desktop {

inline constexpr char kPowerUnsupported[] = "这台电脑不支持这个操作";

class PowerFeature final : public conn::Feature {
 public:
  explicit PowerFeature(const conn::FeatureContext& ctx);

 private:
  boost::asio::awaitable<void> run(const conn::Request<protocol::PowerRequest>& r);

  conn::Session& s_;
  const conn::Services& svc_;
};

}  // namespace corvane::desktop
