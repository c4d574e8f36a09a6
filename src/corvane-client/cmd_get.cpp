// "get PATH [LOCAL_FILE]": downloads one file of the host, byte for byte, in
// pieces of 512 KiB with a few reads under way at once (their answers may
// come in any order); LOCAL_FILE defaults to the file's name here. A large
// file shows its progress on standard error. A failed download leaves no
// local file.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "commands.h"
#include "protocol/json.h"
#include "protocol/message_types.h"
#include "protocol/messages.h"

namespace corvane::cli {

namespace {

constexpr std::int64_t kPiece = 512 * 1024;
constexpr int kInFlight = 4;
constexpr std::int64_t kProgressFrom = 8 << 20;
constexpr std::chrono::seconds kPieceWait{30};

std::string baseName(const std::string& path) {
  std::string p = path;
  while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  if (auto i = p.find_last_of("/\\"); i != std::string::npos) p.erase(0, i + 1);
  if (p.empty() || p == "." || p == ".." || p == "~") return "download";
  return p;
}

}  // namespace

int Get(const Context& ctx, std::span<const std::string> args) {
  if (args.empty() || args.size() > 2) return 2;
  const std::string remote = args[0];
  const std::filesystem::path local = args.size() == 2 ? args[1] : baseName(remote);
  KeepPieceBuffers();
  auto session = ConnectOrReport(ctx);
  if (!session) return 1;

  std::ofstream out(local, std::ios::binary | std::ios::trunc);
  if (!out) return Fail("cannot write " + local.string());
  auto fail = [&](const std::string& text) {
    out.close();
    std::error_code ec;
    std::filesystem::remove(local, ec);
    return Fail(text);
  };

  std::int64_t size = -1;  // unknown until the first answer
  std::int64_t next = 0;   // the next offset to ask for
  std::int64_t wrote = 0;
  int inFlight = 0;
  int shownPercent = -1;
  std::map<std::int64_t, protocol::Bytes> early;  // answers ahead of `wrote`
  bool done = false;
  while (!done) {
    while (inFlight < kInFlight && (size < 0 ? next == 0 : next < size)) {
      const protocol::FileReadRequest req{remote, next, kPiece};
      auto sent = session->Send(protocol::msg::kFileRead, "get-" + std::to_string(next),
                                protocol::RawJson{protocol::ToJson(req)});
      if (!sent) return fail(sent.error().text);
      next += kPiece;
      ++inFlight;
    }
    auto env = session->ReadEnvelope(std::chrono::milliseconds(kPieceWait));
    if (!env) return fail(env.error().text);
    if (env->type != protocol::msg::kFileReadResult || !env->request_id.starts_with("get-")) {
      continue;
    }
    --inFlight;
    auto r = protocol::FromJson<protocol::FileReadResult>(env->payload.text);
    if (!r) return fail("bad file_read_result: " + r.error().text);
    if (!r->error.empty()) return fail(r->path + ": " + r->error);
    if (size < 0) size = r->size;
    protocol::Bytes data = r->data.value_or(protocol::Bytes{});
    const bool eof = r->eof;
    if (!eof && static_cast<std::int64_t>(data.size()) < kPiece) {
      return fail(r->path + ": the file changed while it was read");
    }
    early[r->offset] = std::move(data);
    if (eof) size = std::min(size, r->offset + static_cast<std::int64_t>(early[r->offset].size()));
    for (auto it = early.find(wrote); it != early.end(); it = early.find(wrote)) {
      out.write(reinterpret_cast<const char*>(it->second.data()),
                static_cast<std::streamsize>(it->second.size()));
      wrote += static_cast<std::int64_t>(it->second.size());
      early.erase(it);
      if (wrote >= size) {
        done = true;
        break;
      }
    }
    if (size >= kProgressFrom) {
      const int percent = static_cast<int>(wrote * 100 / size);
      if (percent != shownPercent) {
        shownPercent = percent;
        std::fprintf(stderr, "\r%s: %3d%% (%lld of %lld bytes)", remote.c_str(), percent,
                     static_cast<long long>(wrote), static_cast<long long>(size));
        std::fflush(stderr);
      }
    }
  }
  if (shownPercent >= 0) std::fprintf(stderr, "\n");
  out.close();
  if (!out) return fail("cannot write " + local.string());
  std::cout << wrote << " bytes -> " << local.string() << "\n";
  return 0;
}

}  // namespace corvane::cli
