// Wire protocol: JSON encode and decode of a 16 KiB "port_data" envelope and
// of a 100-window state snapshot, each beside Boost.JSON's own serialize and
// parse of the same document (the anchor: a general-purpose DOM codec that
// skips our rules and our records); media frame encoding of a 100 KB JPEG
// beside one plain copy of its bytes.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "anchor.h"
#include "protocol/envelope.h"
#include "protocol/media_frame.h"
#include "protocol/messages.h"
#include "protocol/port_data.h"
#include "protocol/records.h"

namespace corvane::protocol {
namespace {

using bench::AnchorName;

Bytes randomBytes(std::size_t n) {
  std::mt19937 rng(42);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

PortData portData() { return PortData{"stream-7f3a", randomBytes(16384)}; }

StateSnapshot snapshot() {
  StateSnapshot s;
  s.host.host_id = "b1946ac92492d2347c6235b4d2611184";
  s.host.hostname = "workstation";
  s.host.os = "linux";
  s.host.arch = "amd64";
  s.host.version = "1.4.2";
  s.host.has_gui = true;
  s.host.addresses = {"192.168.1.20", "fd7a:115c:a1e0::1"};
  s.host.port = 7890;
  s.host.power = {"lock", "sleep", "restart", "shutdown"};
  for (int a = 0; a < 10; ++a) {
    AppEntry app;
    app.id = "app-" + std::to_string(a);
    app.name = "Application " + std::to_string(a);
    app.category = "editor";
    app.app_path = "/usr/bin/application-" + std::to_string(a);
    app.installed_gui = app.running_gui = true;
    for (int w = 0; w < 10; ++w) {
      WindowInfo win;
      win.window_id = static_cast<std::uint32_t>(0x400000 + a * 16 + w);
      win.pid = 1000 + a;
      win.app_id = app.id;
      win.app_name = app.name;
      win.title = "Document " + std::to_string(w) + " \u2014 notes <draft> & ideas";
      win.bounds = {12.5 * w, 30.25 * a, 1280, 720.5};
      win.focused = w == 0;
      win.layer = w;
      app.windows.push_back(std::move(win));
    }
    s.apps.push_back(std::move(app));
  }
  s.displays = {{0x80000001u, "DP-1", true, {0, 0, 2560, 1440}}};
  return s;
}

template <class T>
T must(Result<T> r) {
  if (!r) {
    std::fprintf(stderr, "bench setup failed: %s\n", r.error().text.c_str());
    std::abort();
  }
  return std::move(*r);
}

std::string portDataEnvelope() { return must(EncodeEnvelope(msg::kPortData, "", portData())); }
std::string snapshotEnvelope() {
  return must(EncodeEnvelope(msg::kStateSnapshot, "r1", snapshot()));
}

// ---- encode ----

template <class T>
void encodeOurs(benchmark::State& state, const char* type, const T& payload) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = EncodeEnvelope(type, "", payload);
    bytes += text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void encodeBoost(benchmark::State& state, const std::string& document) {
  boost::json::value v = boost::json::parse(document);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = boost::json::serialize(v);
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// ---- decode: the envelope, then its payload into the record ----

template <class T>
void decodeOurs(benchmark::State& state, const std::string& document) {
  for (auto _ : state) {
    auto env = DecodeEnvelope(document);
    auto rec = FromJson<T>(env->payload.text);
    benchmark::DoNotOptimize(rec);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}

// The forwarding path: the envelope, then its payload read directly.
void decodePortDataDirect(benchmark::State& state, const std::string& document) {
  for (auto _ : state) {
    auto env = DecodeEnvelope(document);
    auto rec = DecodePortData(env->payload.text);
    benchmark::DoNotOptimize(rec);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}

void decodeBoost(benchmark::State& state, const std::string& document) {
  for (auto _ : state) {
    boost::json::value v = boost::json::parse(document);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}

// ---- media frames ----

VideoFrame jpegFrame() {
  VideoFrame f;
  f.Codec = kCodecJPEG;
  f.WindowID = 0x400123;
  f.Width = 1280;
  f.Height = 720;
  f.TimestampUs = 1700000000000000ull;
  f.FrameSeq = 1;
  f.Data = randomBytes(100 * 1000);
  return f;
}

void BM_MediaFrameEncode(benchmark::State& state) {
  VideoFrame f = jpegFrame();
  for (auto _ : state) {
    Bytes m = EncodeMediaFrame(f);
    benchmark::DoNotOptimize(m.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.Data.size()));
}

void BM_MediaFrameCopyAnchor(benchmark::State& state) {
  VideoFrame f = jpegFrame();
  for (auto _ : state) {
    Bytes m(f.Data.size());
    std::memcpy(m.data(), f.Data.data(), f.Data.size());
    benchmark::DoNotOptimize(m.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.Data.size()));
}

struct Registrar {
  Registrar() {
    static const PortData kPort = portData();
    static const StateSnapshot kSnap = snapshot();
    static const std::string kPortDoc = portDataEnvelope();
    static const std::string kSnapDoc = snapshotEnvelope();

    const std::string encPort = "json_encode/port_data_16k";
    benchmark::RegisterBenchmark(encPort.c_str(),
                                 [](benchmark::State& s) { encodeOurs(s, msg::kPortData, kPort); });
    benchmark::RegisterBenchmark(AnchorName(encPort, "boost_json").c_str(),
                                 [](benchmark::State& s) { encodeBoost(s, kPortDoc); });

    const std::string encSnap = "json_encode/state_snapshot_100w";
    benchmark::RegisterBenchmark(
        encSnap.c_str(), [](benchmark::State& s) { encodeOurs(s, msg::kStateSnapshot, kSnap); });
    benchmark::RegisterBenchmark(AnchorName(encSnap, "boost_json").c_str(),
                                 [](benchmark::State& s) { encodeBoost(s, kSnapDoc); });

    const std::string decPort = "json_decode/port_data_16k";
    benchmark::RegisterBenchmark(decPort.c_str(),
                                 [](benchmark::State& s) { decodeOurs<PortData>(s, kPortDoc); });
    benchmark::RegisterBenchmark(AnchorName(decPort, "boost_json").c_str(),
                                 [](benchmark::State& s) { decodeBoost(s, kPortDoc); });

    const std::string decDirect = "json_decode/port_data_16k_direct";
    benchmark::RegisterBenchmark(decDirect.c_str(),
                                 [](benchmark::State& s) { decodePortDataDirect(s, kPortDoc); });
    benchmark::RegisterBenchmark(AnchorName(decDirect, "boost_json").c_str(),
                                 [](benchmark::State& s) { decodeBoost(s, kPortDoc); });

    const std::string decSnap = "json_decode/state_snapshot_100w";
    benchmark::RegisterBenchmark(
        decSnap.c_str(), [](benchmark::State& s) { decodeOurs<StateSnapshot>(s, kSnapDoc); });
    benchmark::RegisterBenchmark(AnchorName(decSnap, "boost_json").c_str(),
                                 [](benchmark::State& s) { decodeBoost(s, kSnapDoc); });

    const std::string frame = "media_frame_encode/jpeg_100k";
    benchmark::RegisterBenchmark(frame.c_str(), BM_MediaFrameEncode);
    benchmark::RegisterBenchmark(AnchorName(frame, "memcpy").c_str(), BM_MediaFrameCopyAnchor);
  }
} registrar;

}  // namespace
}  // namespace corvane::protocol
