#include "conn/router.h"

namespace corvane::conn {

boost::asio::awaitable<void> Router::dispatch(Session& s, protocol::Envelope& env) {
  auto it = handlers_.find(env.type);
  if (it == handlers_.end()) co_return;
  // The table does not change after admission, so the entry outlives the await.
  const Entry& entry = it->second;
  co_await entry(s, env);
}

}  // namespace corvane::conn
