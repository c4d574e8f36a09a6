// "clipboard_get" and "clipboard_sync" from a client.
//
// "clipboard_get" is answered with "clipboard_sync" and its request_id: the
// host's clipboard text (empty when there is none to share, including while
// the clipboard holds the host's own last write), or `off` when sharing is
// switched off. An incoming "clipboard_sync" puts its text on the host's
// clipboard when it is 1 to 1 MiB long and sharing is on; nothing is
// answered, a failed write included. The write finishes before the next
// message of the connection is read, so a "clipboard_get" right after it
// sees it. Pushing the host's changes is the streams' watcher's part (see
// sharing.h).
#pragma once

#include "conn/feature.h"
#include "protocol/messages.h"

namespace corvane::clipboard {

class ClipboardFeature final : public conn::Feature {
 public:
  explicit ClipboardFeature(const conn::FeatureContext& ctx);

 private:
  boost::asio::awaitable<void> get(const conn::Request<protocol::RawJson>& r);
  boost::asio::awaitable<void> sync(const conn::Request<protocol::ClipboardPayload>& r);

  conn::Session& s_;
  const conn::Services& svc_;
};

}  // namespace corvane::clipboard
