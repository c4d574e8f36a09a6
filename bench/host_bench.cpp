// The host end to end, in process, on loopback: full handshakes of a trusted
// device (hybrid X25519 + ML-KEM-768) beside OpenSSL's TLS 1.3 handshake
// rate, and sealed ping round trips beside a bare Beast WebSocket echo.
// The host runs one I/O thread and the client one blocking thread, as the
// anchors run one server and one client, so "per second" is "per core" on
// each side; the hs/cpu_s and rt/cpu_s counters divide by the CPU time both
// ends used together.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

#include "anchor.h"
#include "child_process.h"
#include "client/session.h"
#include "client/transport.h"
#include "host/server.h"
#include "openssl_anchors.h"
#include "platform/headless/headless_provider.h"
#include "protocol/envelope.h"
#include "protocol/message_types.h"
#include "ws_echo_server.h"

namespace corvane::bench {
namespace {

constexpr const char* kPin = "AB2C3D4E";
constexpr auto kTimeout = std::chrono::milliseconds(8000);
const protocol::RawJson kPingPayload{R"({"t":5})"};

// A host server with one I/O thread and a fresh configuration directory,
// and the configuration directory of one client device.
class InProcessHost {
 public:
  static Result<std::unique_ptr<InProcessHost>> Start() {
    std::unique_ptr<InProcessHost> h(new InProcessHost());
    host::Config cfg;
    cfg.ListenAddr = "127.0.0.1:0";
    cfg.ConfigDir = (h->hostDir_.path() / "config").string();
    cfg.FixedPIN = kPin;
    cfg.Advertise = false;
    cfg.Platform = platform::NewHeadlessProvider();
    host::ServerSeams seams;
    seams.ioThreads = 1;
    auto srv = host::Server::NewServer(std::move(cfg), std::move(seams));
    if (!srv) return std::unexpected(srv.error());
    h->server_ = std::move(*srv);
    if (auto r = h->server_->Start(h->stop_.get_token()); !r) return std::unexpected(r.error());
    h->started_ = true;
    return h;
  }

  ~InProcessHost() {
    if (started_) {
      stop_.request_stop();
      server_->WaitShutdown();
    }
    server_.reset();
  }

  client::Options ClientOptions(bool withPin) const {
    client::Options o;
    o.port = server_->Port();
    o.configDir = clientDir_.path() / "config";
    if (withPin) o.pin = kPin;
    o.timeout = kTimeout;
    return o;
  }

 private:
  InProcessHost() = default;
  TempDir hostDir_{"host"};
  TempDir clientDir_{"client"};
  std::stop_source stop_;
  std::shared_ptr<host::Server> server_;
  bool started_ = false;
};

template <class T>
bool ok(benchmark::State& state, const Result<T>& r) {
  if (r) return true;
  state.SkipWithError(r.error().text.c_str());
  return false;
}

// Wall and process CPU time over the timed loop, as counters per event.
class LoopMeter {
 public:
  LoopMeter() : cpu0_(ProcessCpuSeconds()), t0_(std::chrono::steady_clock::now()) {}
  void Report(benchmark::State& state, const char* perWall, const char* perCpu) const {
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
    const double cpu = ProcessCpuSeconds() - cpu0_;
    const auto n = static_cast<double>(state.iterations());
    if (wall > 0) state.counters[perWall] = n / wall;
    if (cpu > 0) state.counters[perCpu] = n / cpu;
  }

 private:
  double cpu0_;
  std::chrono::steady_clock::time_point t0_;
};

// One full handshake per iteration: a device paired in setup comes back
// with its key alone (no code), offering ML-KEM-768, until hello_ack.
void BM_TrustedHandshakeMlKem(benchmark::State& state) {
  auto host = InProcessHost::Start();
  if (!ok(state, host)) return;
  auto paired = client::Session::Connect((*host)->ClientOptions(true));
  if (!ok(state, paired)) return;
  paired->reset();
  const auto opts = (*host)->ClientOptions(false);
  LoopMeter meter;
  for (auto _ : state) {
    auto s = client::Session::Connect(opts);
    if (!ok(state, s)) break;
    const auto& ch = (*s)->challenge();
    if (ch.requires_pin || ch.pq_ciphertext.empty() || !(*s)->ack().trusted) {
      state.SkipWithError("not a trusted peer's ML-KEM handshake");
      break;
    }
  }
  meter.Report(state, "hs/s", "hs/cpu_s");
}

// One sealed ping and its pong per iteration over one admitted connection.
void BM_SealedPingRoundTrip(benchmark::State& state) {
  auto host = InProcessHost::Start();
  if (!ok(state, host)) return;
  auto s = client::Session::Connect((*host)->ClientOptions(true));
  if (!ok(state, s)) return;
  LoopMeter meter;
  for (auto _ : state) {
    auto pong = (*s)->Request(protocol::msg::kPing, "p1", kPingPayload);
    if (!ok(state, pong)) break;
    if (pong->type != protocol::msg::kPong || pong->payload.text != kPingPayload.text) {
      state.SkipWithError("wrong answer to ping");
      break;
    }
  }
  meter.Report(state, "rt/s", "rt/cpu_s");
}

// Anchor: the same envelope text, unsealed, echoed by a bare WebSocket server
// through the same client transport.
void BM_RawWebSocketEcho(benchmark::State& state) {
  auto echo = WsEchoServer::Start();
  if (!ok(state, echo)) return;
  auto t = client::Transport::Dial("127.0.0.1", (*echo)->port(), kTimeout);
  if (!ok(state, t)) return;
  auto text = protocol::EncodeEnvelope(protocol::msg::kPing, "p1", kPingPayload);
  if (!ok(state, text)) return;
  LoopMeter meter;
  for (auto _ : state) {
    if (auto w = (*t)->Write(*text, true); !ok(state, w)) break;
    auto f = (*t)->ReadFrame(kTimeout);
    if (!ok(state, f)) break;
    if (!f->text || f->data != *text) {
      state.SkipWithError("echo differs");
      break;
    }
  }
  meter.Report(state, "rt/s", "rt/cpu_s");
}

// The measured benchmarks keep the default run settings: main matches an
// anchor to its benchmark by name, and MinTime, UseRealTime or Iterations
// would add to the name. The anchors that run an outside tool once carry
// those suffixes in their "what" part.
const bool kRegistered = [] {
  const std::string handshake = "host/TrustedHandshakeMlKem";
  benchmark::RegisterBenchmark(handshake.c_str(), BM_TrustedHandshakeMlKem)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(AnchorName(handshake, "openssl s_time TLS1.3").c_str(),
                               OpensslTls13Handshakes)
      ->Unit(benchmark::kMicrosecond)
      ->UseManualTime()
      ->Iterations(1);

  const std::string ping = "host/SealedPingRoundTrip";
  benchmark::RegisterBenchmark(ping.c_str(), BM_SealedPingRoundTrip)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(AnchorName(ping, "raw Beast WebSocket echo").c_str(),
                               BM_RawWebSocketEcho)
      ->Unit(benchmark::kMicrosecond);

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
