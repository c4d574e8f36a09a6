/*
 * Handles the voice prompt request by one of two routes and sends back one result. A non-zero
 * window id goes to windowVoice, which types the text into a window from a pool thread; otherwise
 * sessionVoice delivers a recording or pasted text to a terminal session. Failures travel inside
 * the result as text or flags, so run replies in either case.
 */
#include "agent/agent_voice.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <string>

#include "conn/pool_await.h"
#include "platform/input_injector.h"
#include "platform/lock_state.h"
#include "platform/provider.h"
#include "platform/typing_inspector.h"
#include "protocol/json.h"
#include "protocol/message_types.h"
#include "pty/agent_screen.h"
#include "pty/manager.h"
#include "pty/session.h"

namespace corvane::agent {

namespace asio = boost::asio;

namespace {

constexpr char kImeTextKind[] = "ime_text";
constexpr char kSubmitEnter[] = "enter";

protocol::AgentVoiceResult answer(const std::string& id, const Result<>& r) {
  protocol::AgentVoiceResult res;
  res.id = id;
  res.ok = r.has_value();
  if (!r) {
    res.error = r.error().text;
    // Set by comparing the whole message, so wrapping or rewording that error on its way here
    // would lose the flag.
    res.need_text = res.error == pty::kNoRecordingsText;
  }
  return res;
}

}  // namespace

AgentVoiceFeature::AgentVoiceFeature(const conn::FeatureContext& ctx)
    : AgentVoiceFeature(
          ctx, std::chrono::duration_cast<std::chrono::milliseconds>(pty::kPromptSubmitDelay)) {}

AgentVoiceFeature::AgentVoiceFeature(const conn::FeatureContext& ctx,
                                     std::chrono::milliseconds submitDelay)
    : s_(ctx.session), svc_(ctx.services), submitDelay_(submitDelay) {
  // The handler captures `this`, so this object has to stay alive for as long as the router can
  // call it.
  ctx.router.on<protocol::AgentVoice>(
      protocol::msg::kAgentVoice, conn::RunOn::kTask,
      [this](const conn::Request<protocol::AgentVoice>& r) { return run(r); });
}

asio::awaitable<void> AgentVoiceFeature::run(const conn::Request<protocol::AgentVoice>& r) {
  protocol::AgentVoiceResult res;
  if (r.payload.window_id != 0) {
    // The payload is copied into the job, while the services are held by reference and must
    // outlive it.
    auto work = [&svc = svc_, v = r.payload] { return windowVoice(svc, v); };
    res = co_await conn::awaitOnPool(*svc_.pool, work);
  } else {
    res = co_await sessionVoice(r.payload);
  }
  const protocol::RawJson payload{protocol::ToJson(res)};
  (void)co_await s_.reply(protocol::msg::kAgentVoiceResult, "", payload);
}

asio::awaitable<protocol::AgentVoiceResult> AgentVoiceFeature::sessionVoice(
    const protocol::AgentVoice& v) {
  if (v.audio.size() > kMaxRecordingBytes) {
    co_return answer(v.id, Fail(std::string(kRecordingTooLongText)));
  }
  // Holding the shared_ptr keeps the session object alive across the pause below.
  std::shared_ptr<pty::Session> sess;
  if (svc_.terminals != nullptr) sess = svc_.terminals->Get(v.session_id);
  if (!sess) co_return answer(v.id, Fail(std::string(kNoSuchTerminalText)));
  // A recording takes precedence: with audio present, `text` is ignored. A format of "wav" is
  // passed on as ".wav".
  if (!v.audio.empty()) co_return answer(v.id, sess->SendVoice(v.audio, "." + v.format));
  // Paste and Enter are quick writes that never wait for the program; the
  // pause between them is a timer on this loop.
  Result<> pasted = pty::PastePrompt(*sess, v.text);
  if (!pasted) co_return answer(v.id, pasted);
  asio::steady_timer t(s_.executor(), submitDelay_);
  (void)co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return answer(v.id, pty::SubmitPrompt(*sess));
}

protocol::AgentVoiceResult windowVoice(const conn::Services& svc, const protocol::AgentVoice& v) {
  protocol::AgentVoiceResult res;
  res.id = v.id;
  // A recording in the request is not used: only text is typed.
  const std::string text = pty::PromptText(v.text);
  if (text.empty()) {
    res.error = std::string(pty::kPromptEmptyText);
    return res;
  }
  platform::Provider* plat = svc.provider;
  if (platform::LockState* lock = plat ? plat->lockState() : nullptr) {
    if (lock->LockStatus().ScreenLocked) {
      res.error = std::string(kScreenLockedText);
      return res;
    }
  }
  // Where the typing would land: known only through a typing inspector.
  platform::TypingInspector* typing = plat ? plat->typingInspector() : nullptr;
  // Stays false without a provider or an inspector, as well as when the inspector names no target.
  const bool knownTarget = typing != nullptr && !typing->TypingTarget(v.window_id).empty();
  // Neither `ok` nor an error is set here: nothing was typed, and a request with `force` gets past
  // this point.
  if (!knownTarget && !v.force) {
    res.unsure = true;
    return res;
  }
  // Enter follows only where the host knows the text went into a field.
  const bool submit = knownTarget && v.submit;
  protocol::InputEvent ev;
  ev.window_id = v.window_id;
  ev.kind = kImeTextKind;
  ev.text = text;
  // With `force` and an unknown target, a request that asks for submit still has its text typed
  // but gets `submitted` false.
  if (submit) ev.submit = kSubmitEnter;
  platform::InputInjector* input = plat ? plat->input() : nullptr;
  Result<> typed = input ? input->InjectInput(ev) : Fail("this host cannot type into windows");
  if (!typed) {
    res.error = std::string(kTypingFailedPrefix) + typed.error().text;
    return res;
  }
  res.ok = true;
  res.submitted = submit;
  return res;
}

}  // namespace corvane::agent
