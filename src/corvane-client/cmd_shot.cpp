// "shot WINDOW_ID FILE.jpg [-width N]": one thumbnail of a window (at most N
// pixels wide; the host keeps it within 240..800), written to FILE.jpg.
#include <chrono>
#include <fstream>
#include <iostream>
#include <string>

#include "commands.h"
#include "protocol/json.h"
#include "protocol/messages.h"

namespace corvane::cli {

namespace {

constexpr std::chrono::seconds kShotWait{10};

}  // namespace

int Shot(const Context& ctx, std::span<const std::string> args) {
  std::int64_t width = 800;
  std::vector<std::string> pos;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "-width" || args[i] == "--width") && i + 1 < args.size()) {
      auto v = ParseInt(args[++i]);
      if (!v) return 2;
      width = *v;
    } else {
      pos.push_back(args[i]);
    }
  }
  if (pos.size() != 2) return 2;
  auto id = ParseWindowID(pos[0]);
  if (!id) return 2;
  auto session = ConnectOrReport(ctx);
  if (!session) return 1;
  const protocol::GetThumbnailsRequest req{.window_ids = {*id}, .max_width = width};
  if (auto sent = session->Send("get_thumbnails", "shot", protocol::RawJson{protocol::ToJson(req)});
      !sent) {
    return Fail(sent.error().text);
  }
  const auto deadline = std::chrono::steady_clock::now() + kShotWait;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    auto env = session->ReadEnvelope(left);
    if (!env) break;
    if (env->type != "window_thumbnail" || env->request_id != "shot") continue;
    auto t = protocol::FromJson<protocol::WindowThumbnail>(env->payload.text);
    if (!t || t->window_id != *id) continue;
    std::ofstream out(pos[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(t->jpeg.data()),
              static_cast<std::streamsize>(t->jpeg.size()));
    out.close();
    if (!out) return Fail("cannot write " + pos[1]);
    std::cout << t->width << "x" << t->height << " " << t->jpeg.size() << " bytes -> " << pos[1]
              << "\n";
    return 0;
  }
  return Fail("no picture of window " + pos[0] + " (the host could not capture it)");
}

}  // namespace corvane::cli
