/*
 * Passes a client's input events to the platform on the pool, then may ask whether a click landed
 * in a text field. inject holds the reader until the injection has finished, which keeps events in
 * order. The focus question runs as a separate coroutine, so its delay and lookup do not hold up
 * the events that follow.
 */
#include "desktop/input.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "conn/pool_await.h"
#include "desktop/desktop.h"
#include "platform/focus_inspector.h"
#include "platform/input_injector.h"
#include "platform/provider.h"
#include "protocol/json.h"
#include "protocol/message_types.h"

namespace corvane::desktop {

namespace asio = boost::asio;

namespace {
constexpr char kMouseUp[] = "mouse_up";
}

Input::Input(const conn::FeatureContext& ctx) : s_(ctx.session), svc_(ctx.services) {
  ctx.router.on<protocol::InputEvent>(
      protocol::msg::kInputEvent, conn::RunOn::kReader,
      [this](const conn::Request<protocol::InputEvent>& r) { return inject(r); });
}

asio::awaitable<void> Input::inject(const conn::Request<protocol::InputEvent>& r) {
  auto* in = svc_.provider ? svc_.provider->input() : nullptr;
  if (!in) co_return;
  const protocol::InputEvent& ev = r.payload;
  auto work = [in, &ev] { return in->InjectInput(ev); };
  const Result<> done = co_await conn::awaitOnPool(*svc_.pool, work);
  (void)done;  // the client is not told about injection errors
  if (ev.kind == kMouseUp && ev.button == 0 && ev.window_id != 0 &&
      svc_.provider->focusInspector()) {
    // Detached, so that inject can return at once. The event is copied because the coroutine
    // outlives this call and its request, and keep holds the session during the wait.
    asio::co_spawn(
        s_.executor(),
        [this, keep = s_.keepAlive(), ev]() -> asio::awaitable<void> {
          co_await reportTextFocus(ev);
        },
        asio::detached);
  }
}

asio::awaitable<void> Input::reportTextFocus(protocol::InputEvent ev) {
  std::chrono::milliseconds wait =
      svc_.desktop ? svc_.desktop->delays().textFocusAfterClick : Delays{}.textFocusAfterClick;
  asio::steady_timer t(s_.executor(), wait);
  (void)co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  // The connection may have closed during the wait; the window is then not inspected.
  if (s_.closed()) co_return;
  auto ask = [fi = svc_.provider->focusInspector(), id = ev.window_id, x = ev.rx, y = ev.ry] {
    return fi->TextInputAt(id, x, y);
  };
  const platform::FocusInspector::Answer a = co_await conn::awaitOnPool(*svc_.pool, ask);
  // Without Ok nothing is sent, so a client can tell "no answer" from "not editable".
  if (!a.Ok) co_return;
  const protocol::RawJson msg{
      protocol::ToJson(protocol::TextFocus{.window_id = ev.window_id, .editable = a.Editable})};
  (void)co_await s_.reply(protocol::msg::kTextFocus, "", msg);
}

}  // namespace corvane::desktop
