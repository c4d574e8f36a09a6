// What the host's description costs for the LAN part, since every snapshot,
// every "/api/v1/info" answer and every beacon builds it afresh: the host's
// IPv4 addresses and cached wake targets, beside the anchor of the interface
// listing alone (the least a fresh address list can cost); and one
// announcement encoded, beside the anchor of its HostInfo encoded alone.
// Nothing is sent.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "anchor.h"
#include "net/addresses.h"
#include "net/beacon.h"
#include "net/wake_cache.h"
#include "platform/os/net_interfaces.h"
#include "protocol/json.h"

namespace corvane::bench {
namespace {

void BM_AddressesAndWakeTargets(benchmark::State& state) {
  net::WakeTargetCache cache;
  (void)cache.Targets();  // the first discovery, then the cached list
  std::size_t n = 0;
  for (auto _ : state) {
    auto addrs = net::LocalIPv4Addresses();
    auto wake = cache.Targets();
    n = addrs.size() + wake.targets.size();
    benchmark::DoNotOptimize(addrs);
    benchmark::DoNotOptimize(wake);
  }
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["entries"] = static_cast<double>(n);
}

void BM_ListInterfacesAnchor(benchmark::State& state) {
  std::vector<platform::os::NetInterface> list;
  for (auto _ : state) {
    if (auto ec = platform::os::ListInterfaces(list)) {
      state.SkipWithError(ec.message().c_str());
      return;
    }
    benchmark::DoNotOptimize(list);
  }
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

protocol::HostInfo SampleInfo() {
  protocol::HostInfo h;
  h.host_id = "0123456789abcdef";
  h.hostname = "workstation";
  h.os = "linux";
  h.arch = "amd64";
  h.version = "2.0.0";
  h.unlock_public_key = std::string(44, 'A');
  h.unlock_pq_public_key = std::string(1580, 'B');  // ML-KEM-768 public key in base64
  h.unlock_escrow = true;
  h.addresses = {"10.0.0.5", "192.168.1.20"};
  h.port = 7890;
  h.power = {"lock", "sleep", "restart", "shutdown", "logout"};
  h.wake = {{"00:1a:2b:3c:4d:5e", "192.168.1.255", true},
            {"00:1a:2b:3c:4d:5f", "10.0.0.255", false}};
  h.wake_ready = true;
  h.window_voice = true;
  return h;
}

// Encodes the sample HostInfo with `encode` (a beacon, or the JSON alone).
template <class Encode>
void BM_Encode(benchmark::State& state, Encode encode) {
  const auto info = SampleInfo();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto s = encode(info);
    bytes = s.size();
    benchmark::DoNotOptimize(s);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

const bool kRegistered = [] {
  const std::string lan = "net/host_info_addresses_and_wake";
  benchmark::RegisterBenchmark(lan.c_str(), BM_AddressesAndWakeTargets);
  benchmark::RegisterBenchmark(AnchorName(lan, "interface listing").c_str(),
                               BM_ListInterfacesAnchor);
  const std::string ann = "net/encode_announcement";
  benchmark::RegisterBenchmark(ann.c_str(), [](benchmark::State& st) {
    BM_Encode(st, [](const protocol::HostInfo& i) { return net::EncodeAnnouncement(i); });
  });
  benchmark::RegisterBenchmark(AnchorName(ann, "HostInfo alone").c_str(), [](benchmark::State& st) {
    BM_Encode(st, [](const protocol::HostInfo& i) { return protocol::ToJson(i); });
  });
  return true;
}();

}  // namespace
}  // namespace corvane::bench
