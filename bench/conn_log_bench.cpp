// The connection log: begin + end pairs (a device reconnecting) against a
// full 200-record history kept in a real directory, beside the anchor of one
// plain write() of a file as large as that history per iteration, the least
// that saving on every change would cost.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "anchor.h"
#include "child_process.h"
#include "host/conn_log.h"
#include "util/atomic_file.h"
#include "util/clock.h"

namespace corvane::bench {
namespace {

constexpr int kDevices = static_cast<int>(host::kMaxConnRecords);

std::string DeviceID(int i) { return "a3f9c2d4e5b6a7980112233445566" + std::to_string(1000 + i); }

// A log in `dir` holding a full history, saved once.
std::unique_ptr<host::ConnLog> FullLog(const std::filesystem::path& dir, const util::Clock& clock) {
  auto log = host::newConnLog(dir, clock);
  for (int i = 0; i < kDevices; ++i) {
    log->end(log->begin(DeviceID(i), "Pixel 8 of Someone", "[fd7a:115c:a1e0::17]:51234"));
  }
  if (auto r = log->flush(); !r) {
    std::fprintf(stderr, "bench setup failed: %s\n", r.error().text.c_str());
    std::abort();
  }
  return log;
}

void BM_ConnLogBeginEnd(benchmark::State& state) {
  TempDir dir("conn_log_bench");
  util::FakeClock clock;  // still: every return continues the device's record
  auto log = FullLog(dir.path(), clock);
  std::vector<std::string> ids;
  for (int i = 0; i < kDevices; ++i) ids.push_back(DeviceID(i));
  std::size_t i = 0;
  for (auto _ : state) {
    auto slot = log->begin(ids[i], "Pixel 8 of Someone", "[fd7a:115c:a1e0::17]:51234");
    log->end(slot);
    i = (i + 1) % ids.size();
  }
  state.counters["pairs/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  log.reset();
  state.counters["file_bytes"] =
      static_cast<double>(std::filesystem::file_size(dir.path() / "connections.json"));
}

void BM_PlainWriteAnchor(benchmark::State& state) {
  TempDir dir("conn_log_bench");
  util::FakeClock clock;
  FullLog(dir.path(), clock).reset();
  auto text = util::ReadFile(dir.path() / "connections.json");
  if (!text) {
    state.SkipWithError(text.error().text.c_str());
    return;
  }
  const std::string path = (dir.path() / "anchor.json").string();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) {
    state.SkipWithError("open failed");
    return;
  }
  for (auto _ : state) {
    if (::pwrite(fd, text->data(), text->size(), 0) != static_cast<ssize_t>(text->size())) {
      state.SkipWithError("write failed");
      break;
    }
  }
  ::close(fd);
  state.counters["writes/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["file_bytes"] = static_cast<double>(text->size());
}

const bool kRegistered = [] {
  const std::string pairs = "conn_log/begin_end_200_records";
  benchmark::RegisterBenchmark(pairs.c_str(), BM_ConnLogBeginEnd);
  benchmark::RegisterBenchmark(AnchorName(pairs, "write() of the file").c_str(),
                               BM_PlainWriteAnchor);
  return true;
}();

}  // namespace
}  // namespace corvane::bench
