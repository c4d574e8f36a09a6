#include "clipboard/clipboard_feature.h"

#include "clipboard/sharing.h"
#include "conn/pool_await.h"
#include "conn/services.h"
#include "platform/provider.h"
#include "protocol/json.h"
#include "protocol/message_types.h"

namespace corvane::clipboard {

namespace asio = boost::asio;

ClipboardFeature::ClipboardFeature(const conn::FeatureContext& ctx)
    : s_(ctx.session), svc_(ctx.services) {
  ctx.router.on<protocol::RawJson>(
      protocol::msg::kClipboardGet, conn::RunOn::kTask,
      [this](const conn::Request<protocol::RawJson>& r) { return get(r); });
  ctx.router.on<protocol::ClipboardPayload>(
      protocol::msg::kClipboardSync, conn::RunOn::kReader,
      [this](const conn::Request<protocol::ClipboardPayload>& r) { return sync(r); });
}

asio::awaitable<void> ClipboardFeature::get(const conn::Request<protocol::RawJson>& r) {
  auto read = [clip = svc_.provider ? svc_.provider->clipboard() : nullptr, off = svc_.clipOff] {
    return AnswerGet(clip, off);
  };
  const protocol::ClipboardPayload answer = co_await conn::awaitOnPool(*svc_.pool, read);
  const protocol::RawJson msg{protocol::ToJson(answer)};
  (void)co_await s_.reply(protocol::msg::kClipboardSync, r.requestId, msg);
}

asio::awaitable<void> ClipboardFeature::sync(const conn::Request<protocol::ClipboardPayload>& r) {
  platform::Clipboard* clip = svc_.provider ? svc_.provider->clipboard() : nullptr;
  // Checked here first, so that a text that is not written costs no trip to
  // the pool.
  if (clip == nullptr || SharingOff(svc_.clipOff) || !Shareable(r.payload.text)) co_return;
  auto write = [clip, off = svc_.clipOff, &text = r.payload.text] {
    return ApplySync(clip, off, text);
  };
  (void)co_await conn::awaitOnPool(*svc_.pool, write);
}

}  // namespace corvane::clipboard
