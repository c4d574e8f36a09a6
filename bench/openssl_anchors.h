// Anchors measured with the openssl command-line tool in the same run as the
// benchmarks they anchor: its TLS 1.3 handshake rate on loopback (s_server
// and s_time) and its AES-256-GCM speed on 16 KiB blocks (speed -evp).
#pragma once

#include <benchmark/benchmark.h>

namespace corvane::bench {

// One iteration: a 5-second `openssl s_time -new` run against a local
// `openssl s_server -tls1_3 -www` with a fresh self-signed Ed25519
// certificate. The iteration time is set to the wall time per handshake.
void OpensslTls13Handshakes(benchmark::State& state);

// One iteration: `openssl speed -elapsed -evp aes-256-gcm -bytes 16384
// -seconds 3`. The iteration time is set to the time per 16 KiB block.
void OpensslSpeedAesGcm16K(benchmark::State& state);

}  // namespace corvane::bench
