// "say SESSION_ID TEXT...": sends TEXT (the words joined by single spaces)
// as a prompt to the coding agent of a terminal session and prints the
// host's answer. Exit status 0 when the host took it.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "commands.h"
#include "protocol/json.h"
#include "protocol/message_types.h"
#include "protocol/messages.h"

namespace corvane::cli {

int Say(const Context& ctx, std::span<const std::string> args) {
  if (args.size() < 2) return 2;
  protocol::AgentVoice v;
  v.id = "say-" + std::to_string(getpid());
  v.session_id = args[0];
  for (std::size_t i = 1; i < args.size(); ++i) v.text += (i > 1 ? " " : "") + args[i];
  auto session = ConnectOrReport(ctx);
  if (!session) return 1;
  if (auto w =
          session->Send(protocol::msg::kAgentVoice, "", protocol::RawJson{protocol::ToJson(v)});
      !w) {
    return Fail(w.error().text);
  }
  const auto until = std::chrono::steady_clock::now() + ctx.opts.timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Fail("no answer from the host");
    auto env = session->ReadEnvelope(left);
    if (!env) {
      return Fail(env.error().text == "read: timed out" ? "no answer from the host"
                                                        : env.error().text);
    }
    if (env->type != protocol::msg::kAgentVoiceResult) continue;
    auto r = protocol::FromJson<protocol::AgentVoiceResult>(env->payload.text);
    if (!r || r->id != v.id) continue;
    if (r->ok) {
      std::puts("sent");
      return 0;
    }
    return Fail(r->error.empty() ? std::string("the host did not take the prompt") : r->error);
  }
}

}  // namespace corvane::cli
