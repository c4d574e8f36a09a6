#include "openssl_anchors.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "child_process.h"
#include "util/error.h"

namespace corvane::bench {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr int kSTimeSeconds = 5;
constexpr int kSpeedSeconds = 3;
constexpr int kSpeedBlockBytes = 16384;

// "378 connections in 6 real seconds, 0 bytes read per connection"
Result<long> parseSTimeConnections(const std::string& output) {
  static const std::regex re(R"((\d+) connections in \d+ real seconds)");
  std::smatch m;
  if (!std::regex_search(output, m, re)) return Fail("no connection count in s_time output");
  return std::stol(m[1].str());
}

// "Doing AES-256-GCM for 3s on 16384 size blocks: 384096 AES-256-GCM's in 3.00s"
struct SpeedCount {
  long blocks = 0;
  double seconds = 0;
};
Result<SpeedCount> parseSpeedCount(const std::string& output, int blockBytes) {
  const std::regex re("Doing \\S+ for \\S+ on " + std::to_string(blockBytes) +
                      R"( size blocks: (\d+) \S+'s in ([0-9.]+)s)");
  std::smatch m;
  if (!std::regex_search(output, m, re)) return Fail("no block count in openssl speed output");
  SpeedCount c{std::stol(m[1].str()), std::stod(m[2].str())};
  if (c.blocks <= 0 || c.seconds <= 0) return Fail("openssl speed measured nothing");
  return c;
}

// A port that was free a moment ago (s_server takes no port 0).
Result<int> freeLoopbackPort() {
  asio::io_context ioc;
  boost::system::error_code ec;
  tcp::acceptor acc(ioc);
  acc.open(tcp::v4(), ec);
  if (!ec) acc.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  if (ec) return Fail("no free port: " + ec.message());
  return static_cast<int>(acc.local_endpoint().port());
}

Result<> waitForListener(int port, BackgroundProcess& server, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (!server.Running()) return Fail("openssl s_server exited at start");
    asio::io_context ioc;
    tcp::socket s(ioc);
    boost::system::error_code ec;
    s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)),
              ec);
    if (!ec) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Fail("openssl s_server did not listen");
}

struct CertFiles {
  std::string cert;
  std::string key;
};

Result<CertFiles> makeSelfSignedCert(const std::filesystem::path& dir, const EnvOverrides& env) {
  CertFiles f{(dir / "cert.pem").string(), (dir / "key.pem").string()};
  auto run = RunProcess({"openssl", "req", "-x509", "-newkey", "ed25519", "-nodes", "-days", "1",
                         "-subj", "/CN=localhost", "-keyout", f.key, "-out", f.cert},
                        std::chrono::seconds(30), env);
  if (!run) return std::unexpected(run.error());
  if (run->exitCode != 0) return Fail("openssl req failed: " + run->output);
  return f;
}

// The openssl tools read the machine's configuration, which may put slow
// key-share groups first (a P-384 share costs several times an X25519 one).
// The anchors run with a configuration of their own instead: X25519, the
// classical group of our own handshake.
constexpr const char* kPinnedConfig =
    "openssl_conf = openssl_init\n"
    "[openssl_init]\n"
    "ssl_conf = ssl_sect\n"
    "[ssl_sect]\n"
    "system_default = tls_defaults\n"
    "[tls_defaults]\n"
    "Groups = X25519\n";

Result<EnvOverrides> pinnedConfig(const std::filesystem::path& dir) {
  const auto path = dir / "openssl.cnf";
  std::ofstream f(path);
  f << kPinnedConfig;
  f.close();
  if (!f) return Fail("cannot write " + path.string());
  return EnvOverrides{"OPENSSL_CONF=" + path.string()};
}

// One s_client connection: the anchor must measure an X25519 key exchange.
Result<> checkKeyShare(const std::string& addr, const CertFiles& files, const EnvOverrides& env) {
  auto run = RunProcess({"openssl", "s_client", "-connect", addr, "-tls1_3", "-CAfile", files.cert,
                         "-no-CApath", "-no-CAstore"},
                        std::chrono::seconds(20), env);
  if (!run) return std::unexpected(run.error());
  static const std::regex re(R"(Server Temp Key: ([^\r\n]*))");
  std::smatch m;
  if (!std::regex_search(run->output, m, re)) return Fail("s_client reported no key share");
  if (m[1].str().rfind("X25519", 0) != 0) return Fail("s_time would use " + m[1].str());
  return {};
}

template <class T>
bool ok(benchmark::State& state, const Result<T>& r) {
  if (r) return true;
  state.SkipWithError(r.error().text.c_str());
  return false;
}

}  // namespace

void OpensslTls13Handshakes(benchmark::State& state) {
  TempDir dir("tls");
  auto env = pinnedConfig(dir.path());
  if (!ok(state, env)) return;
  auto files = makeSelfSignedCert(dir.path(), *env);
  auto port = freeLoopbackPort();
  if (!ok(state, files) || !ok(state, port)) return;
  const std::string addr = "127.0.0.1:" + std::to_string(*port);
  auto server =
      BackgroundProcess::Start({"openssl", "s_server", "-accept", addr, "-cert", files->cert,
                                "-key", files->key, "-tls1_3", "-www", "-quiet"},
                               dir.path() / "s_server.log", *env);
  if (!ok(state, server)) return;
  if (!ok(state, waitForListener(*port, **server, std::chrono::seconds(10)))) return;
  if (!ok(state, checkKeyShare(addr, *files, *env))) return;
  for (auto _ : state) {
    // The client checks the server's certificate against that certificate
    // alone: without -CAfile and the -no-CA* flags s_time would search the
    // system's certificate folder on every connection.
    auto run = RunProcess(
        {"openssl", "s_time", "-connect", addr, "-new", "-time", std::to_string(kSTimeSeconds),
         "-CAfile", files->cert, "-no-CApath", "-no-CAstore"},
        std::chrono::seconds(kSTimeSeconds + 25), *env);
    if (!ok(state, run)) break;
    auto n = parseSTimeConnections(run->output);
    if (!ok(state, n)) break;
    if (*n <= 0) {
      state.SkipWithError("s_time made no connection");
      break;
    }
    // s_time reports whole seconds only; the wall time measured here around
    // the process is finer (it adds the tool's start, a few milliseconds).
    const double serverCpu = (*server)->Stop();
    const double hs = static_cast<double>(*n);
    state.SetIterationTime(run->wallSeconds / hs);
    state.counters["handshakes"] = hs;
    state.counters["hs/s"] = hs / run->wallSeconds;
    state.counters["hs/cpu_s"] = hs / (run->cpuSeconds + serverCpu);
  }
  (*server)->Stop();
}

void OpensslSpeedAesGcm16K(benchmark::State& state) {
  TempDir dir("speed");
  auto env = pinnedConfig(dir.path());
  if (!ok(state, env)) return;
  for (auto _ : state) {
    auto run =
        RunProcess({"openssl", "speed", "-elapsed", "-evp", "aes-256-gcm", "-bytes",
                    std::to_string(kSpeedBlockBytes), "-seconds", std::to_string(kSpeedSeconds)},
                   std::chrono::seconds(kSpeedSeconds + 30), *env);
    if (!ok(state, run)) break;
    auto c = parseSpeedCount(run->output, kSpeedBlockBytes);
    if (!ok(state, c)) break;
    state.SetIterationTime(c->seconds / static_cast<double>(c->blocks));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSpeedBlockBytes);
}

}  // namespace corvane::bench
