#include "host_process.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#include "ws_echo_server.h"

namespace corvane::bench {
namespace {

constexpr const char* kPin = "AB2C3D4E";
constexpr auto kStartLimit = std::chrono::seconds(20);

std::string selfExe() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

}  // namespace

Result<std::unique_ptr<HostProcess>> HostProcess::Start() {
  std::unique_ptr<HostProcess> h(new HostProcess());
  const auto config = h->dir_.path() / "host";
  const auto log = h->dir_.path() / "corvaned.log";
  auto p = BackgroundProcess::Start(
      {CORVANE_BIN_DIR "/corvaned", "-listen", "127.0.0.1:0", "-no-advertise", "-tailnet=false",
       "-stun=", "-pin", kPin, "-config-dir", config.string()},
      log);
  if (!p) return std::unexpected(p.error());
  h->process_ = std::move(*p);
  auto port = WaitForNumberLine(log, "Listen Port   : ", *h->process_, kStartLimit);
  if (!port) return std::unexpected(port.error());
  h->port_ = *port;
  return h;
}

HostProcess::~HostProcess() {
  if (process_) process_->Stop();
}

client::Options HostProcess::ClientOptions(int device) const {
  client::Options o;
  o.port = port_;
  o.configDir = dir_.path() / "clients" / std::to_string(device);
  o.deviceName = "bench " + std::to_string(device);
  o.pin = kPin;
  o.timeout = std::chrono::seconds(10);
  return o;
}

int ServeWsEcho(int threads) {
  auto echo = WsEchoServer::Start(threads);
  if (!echo) {
    std::fprintf(stderr, "%s\n", echo.error().text.c_str());
    return 1;
  }
  std::printf("ws echo port %d\n", (*echo)->port());
  std::fflush(stdout);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}

Result<std::unique_ptr<EchoProcess>> EchoProcess::Start(int threads) {
  std::unique_ptr<EchoProcess> e(new EchoProcess());
  const auto log = e->dir_.path() / "echo.log";
  auto p = BackgroundProcess::Start({selfExe(), "--serve-ws-echo=" + std::to_string(threads)}, log);
  if (!p) return std::unexpected(p.error());
  e->process_ = std::move(*p);
  auto port = WaitForNumberLine(log, "ws echo port ", *e->process_, kStartLimit);
  if (!port) return std::unexpected(port.error());
  e->port_ = *port;
  return e;
}

int HostIoThreads() {
  return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 4);
}

Result<std::vector<std::unique_ptr<client::Session>>> ConnectDevices(const HostProcess& host,
                                                                     int first, int n,
                                                                     int parallel) {
  std::vector<std::unique_ptr<client::Session>> sessions(static_cast<std::size_t>(n));
  std::atomic<int> next{0};
  std::mutex mu;
  std::string firstError;
  auto work = [&] {
    for (int i = next++; i < n; i = next++) {
      auto s = client::Session::Connect(host.ClientOptions(first + i));
      if (!s) {
        std::lock_guard lock(mu);
        if (firstError.empty())
          firstError = "device " + std::to_string(first + i) + ": " + s.error().text;
        next = n;
        return;
      }
      sessions[static_cast<std::size_t>(i)] = std::move(*s);
    }
  };
  // New devices pair with the code, and the host hands out at most five
  // challenges with the code mixed in per address at a time.
  constexpr int kMaxParallelPairings = 4;
  std::vector<std::thread> workers;
  for (int t = 0; t < std::clamp(parallel, 1, kMaxParallelPairings); ++t)
    workers.emplace_back(work);
  for (auto& w : workers) w.join();
  if (!firstError.empty()) return Fail(firstError);
  return sessions;
}

}  // namespace corvane::bench
