// Forwarded TCP throughput over one sealed connection: a service on the
// host's loopback sends, a local program reads through corvane-client
// forward and corvaned, with one stream and with 8 at once; then the other
// way, the local program sending and the service reading. The anchors in
// the same run: ssh -L (aes256-gcm@openssh.com) to the benchmarks' own sshd,
// and the same reads straight from the service over loopback TCP.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "figures.h"
#include "host_process.h"
#include "sshd.h"

extern char** environ;

namespace corvane::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kTotalBytes = 512u << 20;  // per measurement, over all streams

// A service on 127.0.0.1 that sends `perConnection` bytes to every
// connection it accepts and closes it, or (as a sink) reads every
// connection to its end and counts what came.
class Source {
 public:
  Source() : chunk_(1 << 20, 'x') {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 64) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
    thread_ = std::thread([this] { acceptLoop(); });
  }
  ~Source() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
    for (auto& t : senders_) t.join();
  }
  int port() const { return port_; }
  void setPerConnection(std::size_t n) {
    perConnection_ = n;
    sink_ = false;
  }
  void setSink() {
    sink_ = true;
    std::lock_guard lock(mu_);
    received_ = 0;
    ended_ = 0;
  }
  // Waits until `conns` connections have ended; answers the bytes they sent.
  std::size_t waitSunk(int conns) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(60), [&] { return ended_ >= conns; });
    return received_;
  }

 private:
  void acceptLoop() {
    while (!stop_) {
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (stop_) return;
        continue;
      }
      if (sink_) {
        senders_.emplace_back([this, c] {
          std::vector<char> buf(1 << 18);
          std::size_t got = 0;
          for (;;) {
            const ssize_t n = recv(c, buf.data(), buf.size(), 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
          }
          close(c);
          std::lock_guard lock(mu_);
          received_ += got;
          ++ended_;
          cv_.notify_all();
        });
        continue;
      }
      const std::size_t n = perConnection_.load();
      senders_.emplace_back([this, c, n] {
        std::size_t left = n;
        while (left > 0) {
          const ssize_t w = send(c, chunk_.data(), std::min(left, chunk_.size()), MSG_NOSIGNAL);
          if (w <= 0) break;
          left -= static_cast<std::size_t>(w);
        }
        close(c);
      });
    }
  }

  std::string chunk_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<std::size_t> perConnection_{0};
  std::atomic<bool> sink_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t received_ = 0;
  int ended_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> senders_;
};

int connectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{.tv_sec = 30, .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One thread per stream, each running `body` on a connection of its own to
// `port` and closing it; `failed` is set for a connection that was refused.
// Each thread holds a copy of `body`; what it refers to must outlive them.
std::vector<std::thread> startStreams(int port, int streams, std::atomic<bool>& failed,
                                      const std::function<void(int)>& body) {
  std::vector<std::thread> ts;
  for (int i = 0; i < streams; ++i) {
    ts.emplace_back([port, &failed, body] {
      const int fd = connectLoopback(port);
      if (fd < 0) {
        failed = true;
        return;
      }
      body(fd);
      close(fd);
    });
  }
  return ts;
}

// Reads `streams` connections to `port` at once to their end; MB/s of all
// the bytes together, from the first connect to the last byte.
Result<double> readThrough(int port, Source& src, int streams) {
  const std::size_t per = kTotalBytes / static_cast<std::size_t>(streams);
  src.setPerConnection(per);
  std::atomic<std::size_t> total{0};
  std::atomic<bool> failed{false};
  const auto start = Clock::now();
  const auto read = [&](int fd) {
    std::vector<char> buf(1 << 18);
    std::size_t got = 0;
    for (;;) {
      const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    total += got;
  };
  for (auto& t : startStreams(port, streams, failed, read)) t.join();
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed || total != per * static_cast<std::size_t>(streams)) {
    return Fail("read " + std::to_string(total.load()) + " of " +
                std::to_string(per * static_cast<std::size_t>(streams)) + " bytes");
  }
  return static_cast<double>(total.load()) / secs / 1e6;
}

// Writes to `streams` connections to `port` at once and ends each; MB/s of
// all the bytes together, from the first connect until the service has read
// the last byte.
Result<double> writeThrough(int port, Source& src, int streams) {
  const std::size_t per = kTotalBytes / static_cast<std::size_t>(streams);
  src.setSink();
  const std::string chunk(1 << 20, 'y');
  std::atomic<bool> failed{false};
  const auto start = Clock::now();
  const auto write = [&](int fd) {
    std::size_t left = per;
    while (left > 0) {
      const ssize_t n = send(fd, chunk.data(), std::min(left, chunk.size()), MSG_NOSIGNAL);
      if (n <= 0) break;
      left -= static_cast<std::size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    // Held open until the service has read everything, as a client of a
    // request would wait for its answer.
    char c;
    (void)recv(fd, &c, 1, 0);
  };
  std::vector<std::thread> ts = startStreams(port, streams, failed, write);
  const std::size_t got = src.waitSunk(streams);
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& t : ts) t.join();
  if (failed || got != per * static_cast<std::size_t>(streams)) {
    return Fail("the service read " + std::to_string(got) + " of " +
                std::to_string(per * static_cast<std::size_t>(streams)) + " bytes");
  }
  return static_cast<double>(got) / secs / 1e6;
}

// A forwarding process (corvane-client forward, ssh -N -L) on a local port,
// ready once a connection through it carries a byte.
class Forwarder {
 public:
  static Result<std::unique_ptr<Forwarder>> Start(std::vector<std::string> args, int localPort,
                                                  Source& src, const std::string& log) {
    std::unique_ptr<Forwarder> f(new Forwarder());
    auto p = BackgroundProcess::Start(args, log);
    if (!p) return std::unexpected(p.error());
    f->process_ = std::move(*p);
    src.setPerConnection(1);
    for (int i = 0; i < 400; ++i) {
      const int fd = connectLoopback(localPort);
      if (fd >= 0) {
        char c;
        const bool through = recv(fd, &c, 1, 0) == 1;
        close(fd);
        if (through) return f;
      }
      if (!f->process_->Running()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return Fail("the forward on port " + std::to_string(localPort) + " did not come up (" + log +
                ")");
  }
  ~Forwarder() {
    if (process_) process_->Stop(std::chrono::seconds(2));
  }

 private:
  Forwarder() = default;
  std::unique_ptr<BackgroundProcess> process_;
};

template <class T>
bool ok(benchmark::State& state, const Result<T>& r) {
  if (r) return true;
  state.SkipWithError(r.error().text.c_str());
  return false;
}

void BM_PortForward(benchmark::State& state) {
  Source src;
  auto host = HostProcess::Start();
  if (!ok(state, host)) return;
  auto sshd = Sshd::Start();
  if (!ok(state, sshd)) return;
  TempDir logs("portfwd-bench");

  const client::Options dev = (*host)->ClientOptions(0);
  const int ourPort = FreeLoopbackPort();
  auto ours =
      Forwarder::Start({CORVANE_BIN_DIR "/corvane-client", "-pin", dev.pin, "-config-dir",
                        dev.configDir.string(), "127.0.0.1:" + std::to_string(dev.port), "forward",
                        std::to_string(ourPort) + ":" + std::to_string(src.port())},
                       ourPort, src, (logs.path() / "forward.log").string());
  if (!ok(state, ours)) return;
  const int sshPort = FreeLoopbackPort();
  auto theirs = Forwarder::Start(
      (*sshd)->sshOptionsArgs(
          {"-N", "-c", "aes256-gcm@openssh.com", "-o", "ExitOnForwardFailure=yes", "-L",
           std::to_string(sshPort) + ":127.0.0.1:" + std::to_string(src.port())}),
      sshPort, src, (logs.path() / "ssh.log").string());
  if (!ok(state, theirs)) return;

  for (auto _ : state) {
    for (const int streams : {1, 8}) {
      auto mine = readThrough(ourPort, src, streams);
      if (!ok(state, mine)) return;
      auto ssh = readThrough(sshPort, src, streams);
      if (!ok(state, ssh)) return;
      auto plain = readThrough(src.port(), src, streams);
      if (!ok(state, plain)) return;
      const std::string what = streams == 1 ? "1 stream" : "8 streams";
      state.counters[what + " MB/s"] = *mine;
      state.counters[what + " ssh -L MB/s"] = *ssh;
      state.counters[what + " tcp MB/s"] = *plain;
      RecordFigure({.name = "port forward, " + what,
                    .value = *mine,
                    .unit = "MB/s",
                    .anchorLabel = "ssh -L, aes256-gcm",
                    .anchor = *ssh,
                    .goal = ">= 1.0x"});
      RecordFigure({.name = "port forward, " + what + ", vs loopback",
                    .value = *mine,
                    .unit = "MB/s",
                    .anchorLabel = "plain loopback TCP",
                    .anchor = *plain});
    }
    // The other direction: the local program sends, the service reads.
    for (const int streams : {1, 8}) {
      auto mine = writeThrough(ourPort, src, streams);
      if (!ok(state, mine)) return;
      auto ssh = writeThrough(sshPort, src, streams);
      if (!ok(state, ssh)) return;
      const std::string what = streams == 1 ? "1 stream" : "8 streams";
      state.counters[what + " up MB/s"] = *mine;
      state.counters[what + " up ssh -L MB/s"] = *ssh;
      RecordFigure({.name = "port forward up, " + what,
                    .value = *mine,
                    .unit = "MB/s",
                    .anchorLabel = "ssh -L, aes256-gcm",
                    .anchor = *ssh,
                    .goal = ">= 1.0x"});
    }
  }
}

BENCHMARK(BM_PortForward)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::bench
