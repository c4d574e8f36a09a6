// "wake MAC [-broadcast ADDR]": asks the host to send Wake-on-LAN packets for
// one machine of its network and prints the host's answer. Exit status 0
// when at least one packet went out.
#include <iostream>

#include "commands.h"
#include "net/wake.h"
#include "protocol/json.h"
#include "protocol/message_types.h"
#include "protocol/messages.h"

namespace corvane::cli {

int Wake(const Context& ctx, std::span<const std::string> args) {
  protocol::WakeTarget t;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-broadcast" || args[i] == "--broadcast") {
      if (++i >= args.size()) return 2;
      t.broadcast = args[i];
    } else if (t.mac.empty() && !args[i].starts_with("-")) {
      t.mac = args[i];
    } else {
      return 2;
    }
  }
  if (t.mac.empty()) return 2;
  // The host would refuse it the same way; no need to connect for that.
  if (auto p = net::MagicPacket(t.mac); !p) return Fail(p.error().text);
  auto session = ConnectOrReport(ctx);
  if (!session) return 1;
  const protocol::WakeRequest req{.targets = {t}};
  auto answer =
      session->Request(protocol::msg::kWake, "wake-1", protocol::RawJson{protocol::ToJson(req)});
  if (!answer) return Fail(answer.error().text);
  auto res = protocol::FromJson<protocol::WakeResult>(answer->payload.text);
  if (!res) return Fail("unreadable wake_result: " + res.error().text);
  if (!res->error.empty()) return Fail(res->error);
  std::cout << "sent " << res->sent << " packet(s)\n";
  return 0;
}

}  // namespace corvane::cli
