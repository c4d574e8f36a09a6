// The host end to end, as a real corvaned process on loopback: full
// handshakes of a trusted device (hybrid X25519 + ML-KEM-768) beside
// OpenSSL's TLS 1.3 handshake rate, and sealed ping round trips at 1, 10 and
// 100 concurrent clients beside a bare Beast WebSocket echo process serving
// the same clients with as many I/O threads as the host runs. The hs/cpu_s
// and rt/cpu_s counters divide by the CPU time both ends used together.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "anchor.h"
#include "child_process.h"
#include "client/device.h"
#include "client/session.h"
#include "client/transport.h"
#include "figures.h"
#include "host_process.h"
#include "openssl_anchors.h"
#include "proc_stats.h"
#include "protocol/envelope.h"
#include "protocol/message_types.h"

namespace corvane::bench {
namespace {

constexpr auto kTimeout = std::chrono::milliseconds(10000);
const protocol::RawJson kPingPayload{R"({"t":5})"};
constexpr const char* kHandshakeFigure = "handshakes (trusted, ML-KEM)";
// Round trips per measurement, split over the clients: enough to dwarf
// start-up, few enough to keep the run short.
constexpr int kRoundTripsPerRun = 20000;

template <class T>
bool ok(benchmark::State& state, const Result<T>& r) {
  if (r) return true;
  state.SkipWithError(r.error().text.c_str());
  return false;
}

// Wall time and the CPU time of this process and of the server process over
// the timed loop, as counters per event; with `perSide`, each side's CPU
// microseconds per event as well.
class LoopMeter {
 public:
  explicit LoopMeter(pid_t server)
      : server_(server),
        client0_(ProcessCpuSeconds()),
        host0_(hostNow()),
        t0_(std::chrono::steady_clock::now()) {}
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
  }
  void Report(benchmark::State& state, double events, const char* perWall, const char* perCpu,
              bool perSide = false) const {
    const double wall = Seconds();
    const double client = ProcessCpuSeconds() - client0_;
    const double host = hostNow() - host0_;
    if (wall > 0) state.counters[perWall] = events / wall;
    if (client + host > 0) state.counters[perCpu] = events / (client + host);
    if (perSide && events > 0) {
      state.counters["client cpu_us"] = client * 1e6 / events;
      state.counters["host cpu_us"] = host * 1e6 / events;
    }
  }

 private:
  double hostNow() const { return CpuSecondsOf(server_).value_or(0); }
  pid_t server_;
  double client0_;
  double host0_;
  std::chrono::steady_clock::time_point t0_;
};

// One full handshake per iteration: a device paired in setup comes back
// with its key alone, offering ML-KEM-768, until hello_ack. The device is
// loaded once, as a client that stays running keeps it.
void BM_TrustedHandshakeMlKem(benchmark::State& state) {
  auto host = HostProcess::Start();
  if (!ok(state, host)) return;
  auto opts = (*host)->ClientOptions(0);
  auto paired = client::Session::Connect(opts);
  if (!ok(state, paired)) return;
  paired->reset();
  opts.pin.clear();  // a trusted peer needs no code; asking for one would fail
  auto device = client::Device::Load(opts.configDir);
  if (!ok(state, device)) return;
  LoopMeter meter((*host)->pid());
  for (auto _ : state) {
    auto s = client::Session::Connect(**device, opts);
    if (!ok(state, s)) break;
    const auto& ch = (*s)->challenge();
    if (ch.requires_pin || ch.pq_ciphertext.empty() || !(*s)->ack().trusted) {
      state.SkipWithError("not a trusted peer's ML-KEM handshake");
      break;
    }
  }
  const double n = static_cast<double>(state.iterations());
  meter.Report(state, n, "hs/s", "hs/cpu_s", true);
  if (n > 0 && !state.error_occurred()) {
    RecordFigure(
        {.name = kHandshakeFigure, .value = n / meter.Seconds(), .unit = "hs/s", .goal = ">= 2x"});
  }
}

// `clients` threads each run `perClient` round trips of `roundTrip` at once;
// answers round trips per second of wall time, or the first failure.
template <class RoundTrip>
Result<double> concurrentRoundTrips(int clients, int perClient, RoundTrip roundTrip) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<bool> failed{false};
  std::string error;
  std::mutex mu;
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      ++ready;
      while (!go) std::this_thread::yield();
      for (int i = 0; i < perClient && !failed; ++i) {
        if (auto r = roundTrip(c); !r) {
          std::lock_guard lock(mu);
          if (!failed.exchange(true)) error = r.error().text;
        }
      }
    });
  }
  while (ready < clients) std::this_thread::yield();
  const auto t0 = std::chrono::steady_clock::now();
  go = true;
  for (auto& t : threads) t.join();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (failed) return Fail(error);
  return static_cast<double>(clients) * perClient / wall;
}

Result<> expectPong(const Result<protocol::Envelope>& pong) {
  if (!pong) return std::unexpected(pong.error());
  if (pong->type != protocol::msg::kPong || pong->payload.text != kPingPayload.text)
    return Fail("wrong answer to ping");
  return {};
}

// One iteration: every client's share of kRoundTripsPerRun sealed pings to a
// corvaned process, then the same unsealed envelope text echoed by the bare
// Beast process to as many clients on the same client transport.
void BM_SealedPingConcurrent(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  const int perClient = kRoundTripsPerRun / clients;
  auto host = HostProcess::Start();
  if (!ok(state, host)) return;
  auto sessions = ConnectDevices(**host, 0, clients, 8);
  if (!ok(state, sessions)) return;
  auto echo = EchoProcess::Start(HostIoThreads());
  if (!ok(state, echo)) return;
  std::vector<std::unique_ptr<client::Transport>> wires;
  for (int c = 0; c < clients; ++c) {
    auto t = client::Transport::Dial("127.0.0.1", (*echo)->port(), kTimeout);
    if (!ok(state, t)) return;
    wires.push_back(std::move(*t));
  }
  auto text = protocol::EncodeEnvelope(protocol::msg::kPing, "p1", kPingPayload);
  if (!ok(state, text)) return;

  for (auto _ : state) {
    LoopMeter meter((*host)->pid());
    auto sealed = concurrentRoundTrips(clients, perClient, [&](int c) -> Result<> {
      return expectPong((*sessions)[static_cast<std::size_t>(c)]->Request(protocol::msg::kPing,
                                                                          "p1", kPingPayload));
    });
    if (!ok(state, sealed)) break;
    meter.Report(state, static_cast<double>(clients) * perClient, "rt/s", "rt/cpu_s");
    auto bare = concurrentRoundTrips(clients, perClient, [&](int c) -> Result<> {
      auto& w = *wires[static_cast<std::size_t>(c)];
      if (auto r = w.Write(*text, true); !r) return r;
      auto f = w.ReadFrame(kTimeout);
      if (!f) return std::unexpected(f.error());
      if (!f->text || f->data != *text) return Fail("echo differs");
      return {};
    });
    if (!ok(state, bare)) break;
    state.SetIterationTime(static_cast<double>(clients) * perClient / *sealed);
    state.counters["anchor rt/s"] = *bare;
    RecordFigure({.name = "sealed ping, " + std::to_string(clients) + " clients",
                  .value = *sealed,
                  .unit = "rt/s",
                  .anchorLabel = "Beast echo, same clients",
                  .anchor = *bare,
                  .goal = ">= 0.9x"});
  }
}

// The measured handshake keeps the default run settings: main matches an
// anchor to its benchmark by name, and MinTime, UseRealTime or Iterations
// would add to the name. The anchors that run an outside tool once carry
// those suffixes in their "what" part.
const bool kRegistered = [] {
  const std::string handshake = "host/TrustedHandshakeMlKem";
  benchmark::RegisterBenchmark(handshake.c_str(), BM_TrustedHandshakeMlKem)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(
      AnchorName(handshake, "openssl s_time TLS1.3").c_str(),
      [](benchmark::State& state) {
        OpensslTls13Handshakes(state);
        if (auto it = state.counters.find("hs/s"); it != state.counters.end())
          RecordAnchor(kHandshakeFigure, "openssl s_time TLS 1.3", it->second.value);
      })
      ->Unit(benchmark::kMicrosecond)
      ->UseManualTime()
      ->Iterations(1);

  benchmark::RegisterBenchmark("host/SealedPingConcurrent", BM_SealedPingConcurrent)
      ->Arg(1)
      ->Arg(10)
      ->Arg(100)
      ->ArgName("clients")
      ->Unit(benchmark::kMicrosecond)
      ->UseManualTime()
      ->Iterations(1);

  // The sealed stream benchmark itself is registered with the securechan
  // benchmarks; this adds OpenSSL's own figure for the same block size.
  benchmark::RegisterBenchmark(AnchorName("securechan/StreamSeal16K", "openssl speed").c_str(),
                               OpensslSpeedAesGcm16K)
      ->UseManualTime()
      ->Iterations(1);
  return true;
}();

}  // namespace
}  // namespace corvane::bench
