// The host under load, as a real corvaned process on loopback, each figure
// beside an anchor measured in the same run: the CPU and memory of idle
// admitted connections beside a bare Beast server holding as many idle
// WebSockets, the host's memory and the owner's handshake time while
// thousands of hostile connections hold a partial first message, and the
// memory one very large message costs beside its size. Each benchmark runs
// once (its figures are not times) and records them for the final table.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/session.h"
#include "client/transport.h"
#include "figures.h"
#include "host_process.h"
#include "hostile_conns.h"
#include "proc_stats.h"
#include "protocol/envelope.h"
#include "protocol/message_types.h"

namespace corvane::bench {
namespace {

constexpr int kIdleConnections = 500;
constexpr auto kSettle = std::chrono::milliseconds(1000);
constexpr auto kIdleWindow = std::chrono::seconds(3);
constexpr int kHostileConnections = 3000;
// Below the host's limit for a first message (1 MiB), so the header alone
// is no reason to refuse; what is sent of it stays in the host's hands.
constexpr std::size_t kHostileAnnounced = 1000 * 1000;
constexpr std::size_t kHostileSent = 64 * 1024;
constexpr int kOwnerHandshakes = 20;
constexpr std::size_t kLargeMessageBytes = 60u << 20;
constexpr double kKiB = 1024.0;
constexpr double kMiB = 1024.0 * 1024.0;

template <class T>
bool ok(benchmark::State& state, const Result<T>& r) {
  if (r) return true;
  state.SkipWithError(r.error().text.c_str());
  return false;
}

struct IdleFigures {
  double rssPerConn = 0;    // bytes
  double cpuPerSecond = 0;  // CPU seconds per second of wall time
};

// Resident-memory growth per connection and CPU use over kIdleWindow of a
// server process `pid` while `open()` adds kIdleConnections idle ones.
template <class OpenAll>
Result<IdleFigures> measureIdle(pid_t pid, OpenAll open) {
  auto rss0 = RssBytesOf(pid);
  if (!rss0) return std::unexpected(rss0.error());
  if (auto r = open(); !r) return std::unexpected(r.error());
  std::this_thread::sleep_for(kSettle);
  auto rss1 = RssBytesOf(pid);
  auto cpu0 = CpuSecondsOf(pid);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kIdleWindow);
  auto cpu1 = CpuSecondsOf(pid);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!rss1 || !cpu0 || !cpu1) return Fail("server process ended while idle");
  return IdleFigures{(static_cast<double>(*rss1) - static_cast<double>(*rss0)) / kIdleConnections,
                     (*cpu1 - *cpu0) / wall};
}

void BM_IdleAdmittedConnections(benchmark::State& state) {
  RaiseOwnOpenFileLimit(4 * kIdleConnections);
  for (auto _ : state) {
    auto host = HostProcess::Start();
    if (!ok(state, host)) break;
    // One admitted device first, so that what every connection shares
    // (trust store, connection log, first allocations) is already counted.
    auto first = ConnectDevices(**host, 0, 1, 1);
    if (!ok(state, first)) break;
    std::vector<std::unique_ptr<client::Session>> sessions;
    auto hostIdle = measureIdle((*host)->pid(), [&]() -> Result<> {
      auto s = ConnectDevices(**host, 1, kIdleConnections, 8);
      if (!s) return std::unexpected(s.error());
      sessions = std::move(*s);
      return {};
    });
    if (!ok(state, hostIdle)) break;
    // An idle connection the host dropped would flatter both figures.
    int answered = 0;
    for (auto& s : sessions) {
      auto pong = s->Request(protocol::msg::kPing, "p1", protocol::RawJson{"{}"});
      if (pong && pong->type == protocol::msg::kPong) ++answered;
    }

    auto echo = EchoProcess::Start(HostIoThreads());
    if (!ok(state, echo)) break;
    std::vector<std::unique_ptr<client::Transport>> wires;
    auto warm = client::Transport::Dial("127.0.0.1", (*echo)->port(), std::chrono::seconds(10));
    if (!ok(state, warm)) break;
    auto echoIdle = measureIdle((*echo)->pid(), [&]() -> Result<> {
      for (int i = 0; i < kIdleConnections; ++i) {
        auto t = client::Transport::Dial("127.0.0.1", (*echo)->port(), std::chrono::seconds(10));
        if (!t) return std::unexpected(t.error());
        wires.push_back(std::move(*t));
      }
      return {};
    });
    if (!ok(state, echoIdle)) break;

    state.SetIterationTime(1);
    state.counters["host KiB/conn"] = hostIdle->rssPerConn / kKiB;
    state.counters["anchor KiB/conn"] = echoIdle->rssPerConn / kKiB;
    state.counters["host cpu %"] = hostIdle->cpuPerSecond * 100;
    state.counters["anchor cpu %"] = echoIdle->cpuPerSecond * 100;
    state.counters["answered"] = answered;
    const std::string n = std::to_string(kIdleConnections);
    const std::string note =
        answered == kIdleConnections
            ? ""
            : std::to_string(answered) + "/" + n + " connections answered a ping afterwards";
    RecordFigure({.name = "host CPU, " + n + " idle admitted conns",
                  .value = hostIdle->cpuPerSecond * 100,
                  .unit = "% of a core",
                  .anchorLabel = "Beast, " + n + " idle WebSockets",
                  .anchor = echoIdle->cpuPerSecond * 100,
                  .goal = "near 0",
                  .note = note});
    RecordFigure({.name = "host RSS per idle admitted conn",
                  .value = hostIdle->rssPerConn / kKiB,
                  .unit = "KiB/conn",
                  .anchorLabel = "Beast, per idle WebSocket",
                  .anchor = echoIdle->rssPerConn / kKiB,
                  .goal = "<= 64 KiB/conn",
                  .note = note});
  }
}

// Mean wall time of kOwnerHandshakes handshakes of a trusted device, and how
// many failed.
struct HandshakeTimes {
  double meanSeconds = 0;
  int failures = 0;
  std::string firstError;
};

HandshakeTimes ownerHandshakes(const client::Options& opts) {
  HandshakeTimes h;
  double total = 0;
  int done = 0;
  for (int i = 0; i < kOwnerHandshakes; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto s = client::Session::Connect(opts);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!s) {
      if (h.failures++ == 0) h.firstError = s.error().text;
      continue;
    }
    total += t;
    ++done;
  }
  h.meanSeconds = done ? total / done : 0;
  return h;
}

void BM_HostilePreAdmission(benchmark::State& state) {
  RaiseOwnOpenFileLimit(kHostileConnections + 1000);
  for (auto _ : state) {
    auto host = HostProcess::Start();
    if (!ok(state, host)) break;
    const pid_t pid = (*host)->pid();
    auto owner = (*host)->ClientOptions(0);
    owner.timeout = std::chrono::seconds(10);
    // The hostile connections all come from 127.0.0.1 and use up that
    // address's share of connections before admission; the owner is another
    // device, on an address of its own.
    owner.localAddress = "127.0.0.2";
    auto paired = client::Session::Connect(owner);
    if (!ok(state, paired)) break;
    paired->reset();
    owner.pin.clear();
    const HandshakeTimes quiet = ownerHandshakes(owner);
    if (quiet.failures) {
      state.SkipWithError(("owner handshake on a quiet host: " + quiet.firstError).c_str());
      break;
    }
    auto rss0 = RssBytesOf(pid);
    if (!ok(state, rss0)) break;

    auto hostile = HostileConnections::Open({.port = (*host)->port(),
                                             .connections = kHostileConnections,
                                             .announcedBytes = kHostileAnnounced,
                                             .sentBytes = kHostileSent});
    if (!ok(state, hostile)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto rss1 = RssBytesOf(pid);
    auto fds = OpenFdCount(pid);
    const HandshakeTimes busy = ownerHandshakes(owner);
    const int stillOpen = (*hostile)->StillOpen();
    auto limit = OpenFileLimitOf(pid);
    if (!ok(state, rss1)) break;

    const auto& h = **hostile;
    state.SetIterationTime(1);
    state.counters["upgraded"] = h.upgraded();
    state.counters["held"] = stillOpen;
    state.counters["host MiB"] = static_cast<double>(*rss1) / kMiB;
    std::string note =
        "opened " + std::to_string(h.opened()) + "/" + std::to_string(kHostileConnections) +
        ", upgraded " + std::to_string(h.upgraded()) + ", sent in full " +
        std::to_string(h.fullySent()) + ", still open " + std::to_string(stillOpen) +
        "; host fds " + (fds ? std::to_string(*fds) : "?") + " (limit " + limit.value_or("?") + ")";
    if (!h.openError().empty()) note += "; " + h.openError();
    RecordFigure({.name = "host RSS, " + std::to_string(kHostileConnections) + " hostile held",
                  .value = static_cast<double>(*rss1) / kMiB,
                  .unit = "MiB",
                  .anchorLabel = "host RSS, quiet",
                  .anchor = static_cast<double>(*rss0) / kMiB,
                  .goal = "bounded",
                  .note = note});
    std::string busyNote;
    if (busy.failures)
      busyNote = std::to_string(busy.failures) + "/" + std::to_string(kOwnerHandshakes) +
                 " owner handshakes failed: " + busy.firstError;
    RecordFigure({.name = "owner handshake under hostile load",
                  .value = busy.meanSeconds * 1000,
                  .unit = "ms",
                  .anchorLabel = "owner handshake, quiet host",
                  .anchor = quiet.meanSeconds * 1000,
                  .goal = "near 1x",
                  .note = busyNote});
  }
}

void BM_LargeMessage(benchmark::State& state) {
  const std::string payload = R"({"t":")" + std::string(kLargeMessageBytes, 'a') + R"("})";
  const protocol::RawJson json{payload};
  for (auto _ : state) {
    auto host = HostProcess::Start();
    if (!ok(state, host)) break;
    const pid_t pid = (*host)->pid();
    auto opts = (*host)->ClientOptions(0);
    opts.timeout = std::chrono::seconds(60);
    auto s = client::Session::Connect(opts);
    if (!ok(state, s)) break;
    // A small ping first, so that the connection's own buffers exist.
    if (!ok(state, (*s)->Request(protocol::msg::kPing, "p0", protocol::RawJson{"{}"}))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto rss0 = RssBytesOf(pid);
    if (!ok(state, rss0)) break;
    const bool peakReset = ResetPeakRss(pid).has_value();
    auto pong = (*s)->Request(protocol::msg::kPing, "p1", json);
    auto peak = PeakRssBytesOf(pid);
    if (!ok(state, peak)) break;
    std::string note;
    if (!pong) {
      note = "no pong: " + pong.error().text;
    } else if (pong->payload.text != payload) {
      note = "the pong's payload differs from the ping's";
    }
    if (!peakReset) note += (note.empty() ? "" : "; ") + std::string("peak RSS since start");
    const double growth = static_cast<double>(*peak) - static_cast<double>(*rss0);
    state.SetIterationTime(1);
    state.counters["growth MiB"] = growth / kMiB;
    RecordFigure({.name = "host RSS growth, one 60 MiB message",
                  .value = growth / kMiB,
                  .unit = "MiB",
                  .anchorLabel = "message size",
                  .anchor = static_cast<double>(kLargeMessageBytes) / kMiB,
                  .goal = "well under 4x",
                  .note = note});
  }
}

const bool kRegistered = [] {
  struct Entry {
    const char* name;
    void (*fn)(benchmark::State&);
  };
  for (const Entry& e : {Entry{"load/IdleAdmittedConnections", BM_IdleAdmittedConnections},
                         Entry{"load/HostilePreAdmission", BM_HostilePreAdmission},
                         Entry{"load/LargeMessage", BM_LargeMessage}}) {
    benchmark::RegisterBenchmark(e.name, e.fn)->UseManualTime()->Iterations(1);
  }
  return true;
}();

}  // namespace
}  // namespace corvane::bench
