// Routing of one admitted connection's envelopes by type.
#include <boost/asio/co_spawn.hpp>

#include "host/client_conn.h"
#include "host/pool_await.h"
#include "host/server.h"
#include "host/unlock_handler.h"

#include <thread>
#include "protocol/envelope.h"
#include "protocol/json.h"
#include "protocol/messages.h"

namespace corvane::host {

namespace msg = protocol::msg;

asio::awaitable<void> ClientConn::dispatch(const protocol::Envelope& env) {
  const std::string& type = env.type;
  if (type == msg::kPing) {
    // The payload value travels back unchanged.
    (void)co_await asyncSendEnvelope(msg::kPong, env.request_id, env.payload);
  } else if (type == msg::kListState) {
    // The provider may block: build the snapshot on the pool, answer in order.
    auto build = [&srv = srv_] { return protocol::RawJson{protocol::ToJson(srv.Snapshot())}; };
    protocol::RawJson snap = co_await awaitOnPool(srv_.taskPool(), build);
    (void)co_await asyncSendEnvelope(msg::kStateSnapshot, env.request_id, snap);
  } else if (type == msg::kUnlockHost) {
    auto req = protocol::FromJson<protocol::UnlockHostRequest>(env.payload.text);
    if (!req) co_return;
    std::string deviceID;
    {
      std::lock_guard lock(srv_.clientsMu());
      deviceID = this->deviceID;
    }
    srv_.runTask([self = shared_from_this(), req = std::move(*req), rid = env.request_id,
                  deviceID = std::move(deviceID)] {
      auto& srv = self->server();
      auto ans = handleUnlockHost(srv.store(), srv.provider(), srv.unlockMu(), deviceID, req);
      (void)self->sendEnvelope(msg::kUnlockHostResult, rid, protocol::RawJson{protocol::ToJson(ans.result)});
      if (ans.broadcastSnapshot) {
        std::this_thread::sleep_for(kUnlockSnapshotDelay);
        srv.broadcastSnapshot();
      }
    });
  } else if (type == msg::kFrameAck) {
    auto ack = protocol::FromJson<protocol::FrameAckPayload>(env.payload.text);
    if (ack) onFrameAck(ack->window_id, ack->frame_seq, ack->sent_ts_us);
  }
  // Every other type is ignored.
}

}  // namespace corvane::host
