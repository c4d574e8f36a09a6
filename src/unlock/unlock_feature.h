// "unlock_host" of an admitted connection: unlocks the screen with the
// phone's sealed or escrowed password (blocking work on the pool), answers
// "unlock_host_result" and, after an unlock, tells every device the new lock
// state. At most one request per connection is in flight; another one
// arriving meanwhile is answered at once with the error "unlock_busy".
#pragma once

#include "conn/feature.h"
#include "protocol/messages.h"

namespace corvane::unlock {

class Unlocker;

inline constexpr char kUnlockBusyCode[] = "unlock_busy";
inline constexpr char kUnlockBusyText[] = "上一个解锁请求还没有完成，请稍候";

class UnlockFeature final : public conn::Feature {
 public:
  explicit UnlockFeature(const conn::FeatureContext& ctx);

 private:
  boost::asio::awaitable<void> run(const conn::Request<protocol::UnlockHostRequest>& r);

  conn::Session& s_;
  const conn::Services& svc_;
  bool busy_ = false;  // on the connection's loop only
};

}  // namespace corvane::unlock
