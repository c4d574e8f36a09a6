// "ls [PATH]": one folder of the host (its home folder without PATH):
// folders first, each line with the kind, size, time of last change and name
// (quoted when it holds a control character or invalid UTF-8).
#include <cstdio>
#include <ctime>
#include <string>

#include "commands.h"
#include "protocol/json.h"
#include "protocol/message_types.h"
#include "protocol/messages.h"

namespace corvane::cli {

int Ls(const Context& ctx, std::span<const std::string> args) {
  if (args.size() > 1) return 2;
  auto session = ConnectOrReport(ctx);
  if (!session) return 1;
  const protocol::FileListRequest req{args.empty() ? std::string() : args[0]};
  auto answer =
      session->Request(protocol::msg::kFileList, "ls", protocol::RawJson{protocol::ToJson(req)});
  if (!answer) return Fail(answer.error().text);
  auto list = protocol::FromJson<protocol::FileList>(answer->payload.text);
  if (!list) return Fail("bad file_list_result: " + list.error().text);
  std::printf("%s\n", Printable(list->path).c_str());
  for (const auto& e : list->entries) {
    char when[32] = "-";
    const std::time_t t = static_cast<std::time_t>(e.mod_time);
    std::tm tm{};
    if (e.mod_time != 0 && localtime_r(&t, &tm) != nullptr) {
      std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &tm);
    }
    std::printf("%c %12lld  %-16s  %s%s\n", e.dir ? 'd' : '-', static_cast<long long>(e.size), when,
                Printable(e.name).c_str(), e.dir ? "/" : "");
  }
  if (!list->error.empty()) return Fail(list->error);
  return 0;
}

}  // namespace corvane::cli
