#include "desktop/desktop.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "conn/services.h"
#include "conn/session.h"
#include "conn/task_pool.h"
#include "platform/provider.h"
#include "protocol/json.h"
#include "protocol/message_types.h"

namespace corvane::desktop {

namespace asio = boost::asio;

Desktop::Desktop(platform::Provider* provider, conn::TaskPool& pool, conn::HostState* state,
                 conn::Broadcaster* broadcast, Delays delays)
    : provider_(provider),
      pool_(pool),
      state_(state),
      broadcast_(broadcast),
      delays_(delays),
      resized_(provider),
      privacy_(
          provider ? provider->privacyCurtain() : nullptr,
          [this](std::chrono::milliseconds d, std::function<void()> fn) {
            After(d, std::move(fn));
          },
          delays.curtainOff) {}

std::uint64_t Desktop::OwnerOf(const conn::Session& s) {
  // A connection is its device, its socket's remote end and the moment it
  // was admitted; two connections at once never share the remote end.
  const conn::Peer& p = s.peer();
  std::string key = p.deviceID;
  key += '\0';
  key += p.remoteAddr;
  key += '\0';
  key += std::to_string(p.connectedAt.time_since_epoch().count());
  return std::hash<std::string>{}(key) | 1;  // never 0
}

void Desktop::After(std::chrono::milliseconds delay, std::function<void()> fn) {
  auto t = std::make_shared<asio::steady_timer>(pool_.pool().get_executor(), delay);
  t->async_wait([t, fn = std::move(fn)](const boost::system::error_code& ec) {
    if (!ec) fn();
  });
}

void Desktop::BroadcastSnapshotAfter(std::chrono::milliseconds delay) {
  if (!state_ || !broadcast_) return;
  After(delay, [state = state_, bc = broadcast_] {
    bc->broadcastEnvelope(protocol::msg::kStateSnapshot,
                          protocol::RawJson{protocol::ToJson(state->Snapshot())});
  });
}

void Desktop::RestoreOwnedBy(std::uint64_t owner) {
  if (resized_.RestoreOwnedBy(owner) > 0) BroadcastSnapshotAfter(delays_.snapshotAfterRestore);
}

void Desktop::RestoreOwnedByLater(std::uint64_t owner) {
  pool_.post([this, owner] { RestoreOwnedBy(owner); });
}

int Desktop::RestoreWindows(std::uint32_t windowID) {
  int n = resized_.RestoreWindows(windowID);
  if (n > 0) BroadcastSnapshotAfter(delays_.snapshotAfterRestore);
  return n;
}

}  // namespace corvane::desktop
