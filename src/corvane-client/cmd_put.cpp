// "put LOCAL_FILE [-dir DIR] [-name NAME] [-paste WINDOW_ID]": uploads one
// file to the host's download folder (or to DIR there) in chunks of 512 KiB
// and prints where the host stored it. The host keeps the name unless a file
// has it already. With -paste the host also puts the stored file on its
// clipboard and pastes it into the window ("pasted" is printed after the
// path then).
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "commands.h"
#include "protocol/json.h"
#include "protocol/message_types.h"
#include "protocol/messages.h"

namespace corvane::cli {

namespace {

constexpr std::size_t kPiece = 512 * 1024;
constexpr std::chrono::seconds kResultWait{60};

std::string uploadID() {
  std::random_device rd;
  char buf[17];
  std::snprintf(buf, sizeof buf, "%08x%08x", rd(), rd());
  return buf;
}

}  // namespace

int Put(const Context& ctx, std::span<const std::string> args) {
  std::string dir, name;
  std::uint32_t pasteInto = 0;
  std::vector<std::string> pos;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "-dir" || args[i] == "--dir") && i + 1 < args.size()) {
      dir = args[++i];
    } else if ((args[i] == "-name" || args[i] == "--name") && i + 1 < args.size()) {
      name = args[++i];
    } else if ((args[i] == "-paste" || args[i] == "--paste") && i + 1 < args.size()) {
      auto id = ParseWindowID(args[++i]);
      if (!id || *id == 0) return 2;
      pasteInto = *id;
    } else {
      pos.push_back(args[i]);
    }
  }
  if (pos.size() != 1) return 2;
  const std::filesystem::path local = pos[0];
  std::error_code ec;
  const auto size = std::filesystem::file_size(local, ec);
  if (ec) return Fail(local.string() + ": " + ec.message());
  std::ifstream in(local, std::ios::binary);
  if (!in) return Fail("cannot read " + local.string());
  if (name.empty()) name = local.filename().string();

  KeepPieceBuffers();
  auto session = ConnectOrReport(ctx);
  if (!session) return 1;
  const std::string id = uploadID();
  // The host answers an upload once, when it ends: a failure may come early.
  auto result = [&](const protocol::Envelope& env) -> std::optional<protocol::FileResult> {
    if (env.type != protocol::msg::kFileResult) return std::nullopt;
    auto r = protocol::FromJson<protocol::FileResult>(env.payload.text);
    if (!r || r->upload_id != id) return std::nullopt;
    return *r;
  };

  protocol::FileChunk c{.upload_id = id,
                        .name = name,
                        .size = static_cast<std::int64_t>(size),
                        .paste = pasteInto != 0,
                        .window_id = pasteInto,
                        .dir = dir};
  std::optional<protocol::FileResult> res;
  std::uint64_t offset = 0;
  do {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - offset));
    c.offset = static_cast<std::int64_t>(offset);
    c.data.resize(n);
    if (n > 0 &&
        !in.read(reinterpret_cast<char*>(c.data.data()), static_cast<std::streamsize>(n))) {
      return Fail("cannot read " + local.string());
    }
    offset += n;
    c.final = offset >= size;
    if (auto sent =
            session->Send(protocol::msg::kFileChunk, "", protocol::RawJson{protocol::ToJson(c)});
        !sent) {
      return Fail(sent.error().text);
    }
    // Anything already there (a failure) without waiting.
    auto ready = session->ReadOrFds({}, std::chrono::milliseconds(0));
    if (!ready) return Fail(ready.error().text);
    if (ready->message && ready->message->text) {
      if (auto env = protocol::DecodeEnvelope(std::move(ready->message->data)); env) {
        res = result(*env);
      }
    }
  } while (!c.final && !res);

  const auto deadline = std::chrono::steady_clock::now() + kResultWait;
  while (!res) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Fail("no answer from the host about the upload");
    auto env = session->ReadEnvelope(left);
    if (!env) return Fail(env.error().text);
    res = result(*env);
  }
  if (!res->ok) return Fail(res->error);
  std::cout << res->path << (res->pasted ? " pasted" : "") << "\n";
  return 0;
}

}  // namespace corvane::cli
