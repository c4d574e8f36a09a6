// "input_event": pointer, wheel, key and text input from a client, handed
// to the host's input injector in the order it arrived. The reader waits
// for each injection (on the task pool, never on the event loop), so a
// client that types faster than the desktop takes it is slowed down at its
// socket instead of queuing without bound.
//
// Injection errors (a window that has gone, a key the host does not know)
// are not reported to the client; a host without an input injector drops
// every event. After a left click in a window, a host that can tell text
// fields tells the client whether the click landed in one ("text_focus").
#pragma once

#include "conn/feature.h"
#include "protocol/messages.h"

namespace corvane::desktop {

class Input final : public conn::Feature {
 public:
  explicit Input(const conn::FeatureContext& ctx);

 private:
  boost::asio::awaitable<void> inject(const conn::Request<protocol::InputEvent>& r);
  boost::asio::awaitable<void> reportTextFocus(protocol::InputEvent ev);

  conn::Session& s_;
  const conn::Services& svc_;
};

}  // namespace corvane::desktop
