// "wake": sends Wake-on-LAN packets for the targets a client names (machines
// of this host's network that it learned about while they were awake) and
// answers "wake_result" with its request_id: the number of datagrams sent,
// or why none went out. The sending (three passes with pauses) runs on the
// task pool.
#pragma once

#include "conn/feature.h"
#include "net/wake.h"
#include "protocol/messages.h"

namespace corvane::net {

// The answer to a request without targets or with more than kMaxWakeTargets.
inline constexpr char kNoComputersToWake[] = "没有要唤醒的电脑";
inline constexpr std::size_t kMaxWakeTargets = 8;

class WakeFeature final : public conn::Feature {
 public:
  // Sends through the real network.
  explicit WakeFeature(const conn::FeatureContext& ctx);
  // Sends through `sender`, which must outlive the feature.
  WakeFeature(const conn::FeatureContext& ctx, const WakeSender& sender);

 private:
  boost::asio::awaitable<void> run(const conn::Request<protocol::WakeRequest>& r);

  conn::Session& s_;
  const conn::Services& svc_;
  const WakeSender& sender_;
};

}  // namespace corvane::net
