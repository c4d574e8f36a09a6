// File transfer through a real corvaned, as a person moves a file: the
// corvane-client commands get (file_read pieces, several under way) and put
// (file_chunk pieces), each a process of its own from start to exit. The
// anchors in the same run: scp of the same file to and from the
// benchmarks' own sshd (aes256-gcm@openssh.com), also from start to exit.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "figures.h"
#include "host_process.h"
#include "sshd.h"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFileBytes = 256u << 20;
constexpr std::chrono::seconds kLimit{300};

template <class T>
bool ok(benchmark::State& state, const Result<T>& r) {
  if (r) return true;
  state.SkipWithError(r.error().text.c_str());
  return false;
}

// A file of incompressible bytes.
void writeSource(const fs::path& p) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  std::vector<std::uint64_t> block(1 << 17);
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::size_t done = 0; done < kFileBytes; done += block.size() * 8) {
    for (auto& v : block) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      v = x;
    }
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(block.size() * 8));
  }
}

// scp with the options of the benchmarks' ssh (the same throwaway key and
// configuration), copying `from` to `to`.
std::vector<std::string> scpArgs(const Sshd& sshd, const std::string& from, const std::string& to) {
  std::vector<std::string> ssh = sshd.sshOptionsArgs({});
  // -O: the scp protocol itself (the sshd has no sftp subsystem).
  std::vector<std::string> a = {"/usr/bin/scp", "-O", "-q", "-c", "aes256-gcm@openssh.com"};
  for (std::size_t i = 1; i + 1 < ssh.size(); ++i) a.push_back(ssh[i] == "-p" ? "-P" : ssh[i]);
  a.push_back(from);
  a.push_back(to);
  return a;
}

Result<double> timed(const std::vector<std::string>& args, const fs::path& result) {
  auto r = RunProcess(args, kLimit);
  if (!r) return std::unexpected(r.error());
  if (r->exitCode != 0) return Fail(args[0] + " failed: " + r->output);
  std::error_code ec;
  if (fs::file_size(result, ec) != kFileBytes) {
    return Fail(result.string() + " is not the whole file: " + r->output);
  }
  return static_cast<double>(kFileBytes) / r->wallSeconds / 1e6;
}

void BM_FileTransfer(benchmark::State& state) {
  TempDir work("files-bench");
  const fs::path up = work.path() / "up";
  fs::create_directories(up);
  // corvaned takes its upload folder from its environment, which it inherits.
  ::setenv("CORVANE_UPLOAD_DIR", up.c_str(), 1);
  auto host = HostProcess::Start();
  ::unsetenv("CORVANE_UPLOAD_DIR");
  if (!ok(state, host)) return;
  auto sshd = Sshd::Start();
  if (!ok(state, sshd)) return;

  const fs::path src = work.path() / "source.bin";
  writeSource(src);
  const client::Options dev = (*host)->ClientOptions(0);
  const std::vector<std::string> client = {CORVANE_BIN_DIR "/corvane-client",
                                           "-pin",
                                           dev.pin,
                                           "-config-dir",
                                           dev.configDir.string(),
                                           "127.0.0.1:" + std::to_string(dev.port)};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> a = client;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  // Pair once, so that every measured run comes back as a trusted peer.
  if (auto r = RunProcess(with({"ls", work.path().string()}), kLimit); !r || r->exitCode != 0) {
    state.SkipWithError(("corvane-client ls failed: " + (r ? r->output : r.error().text)).c_str());
    return;
  }

  for (auto _ : state) {
    const fs::path got = work.path() / "got.bin", scpGot = work.path() / "scp-got.bin";
    auto down = timed(with({"get", src.string(), got.string()}), got);
    if (!ok(state, down)) return;
    auto scpDown =
        timed(scpArgs(**sshd, "root@127.0.0.1:" + src.string(), scpGot.string()), scpGot);
    if (!ok(state, scpDown)) return;
    fs::remove(got);
    fs::remove(scpGot);

    const fs::path stored = up / "source.bin", scpStored = work.path() / "scp-up.bin";
    auto upRate = timed(with({"put", src.string()}), stored);
    if (!ok(state, upRate)) return;
    auto scpUp =
        timed(scpArgs(**sshd, src.string(), "root@127.0.0.1:" + scpStored.string()), scpStored);
    if (!ok(state, scpUp)) return;
    fs::remove(stored);
    fs::remove(scpStored);

    state.counters["get MB/s"] = *down;
    state.counters["scp down MB/s"] = *scpDown;
    state.counters["put MB/s"] = *upRate;
    state.counters["scp up MB/s"] = *scpUp;
    RecordFigure({.name = "file download (get, 256 MiB)",
                  .value = *down,
                  .unit = "MB/s",
                  .anchorLabel = "scp from sshd, aes256-gcm",
                  .anchor = *scpDown,
                  .goal = ">= 1.0x"});
    RecordFigure({.name = "file upload (put, 256 MiB)",
                  .value = *upRate,
                  .unit = "MB/s",
                  .anchorLabel = "scp to sshd, aes256-gcm",
                  .anchor = *scpUp,
                  .goal = ">= 1.0x"});
  }
}

BENCHMARK(BM_FileTransfer)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::bench
