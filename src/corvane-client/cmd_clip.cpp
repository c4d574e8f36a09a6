// "clip": prints the host's clipboard text as it is (no line end added).
// "clip -set TEXT": puts TEXT on the host's clipboard. Either fails when the
// host has clipboard sharing switched off.
#include <cstdio>
#include <string>

#include "commands.h"
#include "protocol/json.h"
#include "protocol/message_types.h"
#include "protocol/messages.h"

namespace corvane::cli {

namespace {

Result<protocol::ClipboardPayload> GetClipboard(client::Session& s) {
  auto answer = s.Request(protocol::msg::kClipboardGet, "clip-get", protocol::RawJson{});
  if (!answer) return std::unexpected(answer.error());
  auto p = protocol::FromJson<protocol::ClipboardPayload>(answer->payload.text);
  if (!p) return corvane::Fail("the host's answer is not a clipboard text");
  return *p;
}

}  // namespace

int Clip(const Context& ctx, std::span<const std::string> args) {
  const bool set = !args.empty();
  if (set && (args.size() != 2 || args[0] != "-set")) return 2;
  if (set && args[1].empty()) return Fail("an empty text is not shared");
  if (set && args[1].size() > protocol::kMaxClipboardText)
    return Fail("a text above 1 MiB is not shared");
  auto session = ConnectOrReport(ctx);
  if (!session) return 1;
  if (set) {
    const protocol::RawJson payload{protocol::ToJson(protocol::ClipboardPayload{.text = args[1]})};
    if (auto w = session->Send(protocol::msg::kClipboardSync, "", payload); !w) {
      return Fail(w.error().text);
    }
  }
  // The host reads the next message only once the text is written, so this
  // answer also says that it is there.
  auto got = GetClipboard(*session);
  if (!got) return Fail(got.error().text);
  if (got->off) return Fail("the host does not share its clipboard");
  if (!set) std::fwrite(got->text.data(), 1, got->text.size(), stdout);
  return 0;
}

}  // namespace corvane::cli
