// "terms": the host's terminal sessions as a table, oldest first: id, state
// (running, or exited with its code), attached devices, agent status, size,
// and the title with the command.
#include <cstdio>
#include <string>

#include "commands.h"
#include "protocol/json.h"
#include "protocol/message_types.h"
#include "protocol/records.h"

namespace corvane::cli {

int Terms(const Context& ctx, std::span<const std::string> args) {
  if (!args.empty()) return 2;
  auto session = ConnectOrReport(ctx);
  if (!session) return 1;
  auto answer = session->Request(protocol::msg::kListState, "terms", protocol::RawJson{});
  if (!answer) return Fail(answer.error().text);
  auto snap = protocol::FromJson<protocol::StateSnapshot>(answer->payload.text);
  if (!snap) return Fail("bad state_snapshot: " + snap.error().text);
  if (snap->sessions.empty()) {
    std::puts("no terminal sessions");
    return 0;
  }
  std::printf("%-10s %-10s %-7s %-8s %-9s %s\n", "ID", "STATE", "CLIENTS", "AGENT", "SIZE",
              "TITLE / COMMAND");
  for (const auto& s : snap->sessions) {
    const std::string state =
        s.running ? std::string("running") : "exited " + std::to_string(s.exit_code);
    const std::string agent = s.ai_status.empty() ? "-" : std::string(s.ai_status);
    const std::string size = std::to_string(s.cols) + "x" + std::to_string(s.rows);
    std::string what = s.title;
    if (!s.command.empty() && s.command != s.title) what += "  (" + s.command + ")";
    std::printf("%-10s %-10s %-7lld %-8s %-9s %s\n", s.session_id.c_str(), state.c_str(),
                static_cast<long long>(s.clients), agent.c_str(), size.c_str(), what.c_str());
  }
  return 0;
}

}  // namespace corvane::cli
