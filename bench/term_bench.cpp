// Terminal sessions over the real sealed connection of a corvaned process:
// output throughput to one device and to four devices attached to the same
// session, and the keystroke round trip (term_input, the program's echo,
// term_output). The anchors run in the same binary and the same run: ssh -tt
// to an sshd that this benchmark starts itself on a free loopback port with a
// throwaway host key and authorized key (its own configuration file, never
// the machine's), and the same output read straight off a local
// pseudo-terminal.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "client/session.h"
#include "figures.h"
#include "host_process.h"
#include "proc_stats.h"
#include "protocol/json.h"
#include "protocol/message_types.h"
#include "protocol/messages.h"
#include "pty/backend.h"
#include "pty/session.h"
#include "pty_direct.h"
#include "sshd.h"

extern char** environ;

namespace corvane::bench {
namespace {

namespace msg = protocol::msg;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kOutputBytes = 64u << 20;
constexpr int kKeystrokes = 2000;
constexpr auto kTimeout = std::chrono::seconds(30);

// The output command everyone runs: quiet until a line comes, then
// kOutputBytes of output and the end.
std::string outputScript(std::size_t bytes) {
  return "stty -echo; printf R; read go; head -c " + std::to_string(bytes) + " /dev/zero";
}
constexpr const char* kEchoScript = "stty raw -echo; printf R; exec cat";

double mbps(std::size_t bytes, double secs) { return secs > 0 ? double(bytes) / secs / 1e6 : 0; }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * double(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// ---- a child with pipes to its standard input and output ----

struct Piped {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output
  ~Piped() {
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

Result<std::unique_ptr<Piped>> spawnPiped(std::vector<std::string> args,
                                          const std::string& errPath) {
  int i[2], o[2];
  if (pipe2(i, O_CLOEXEC) != 0 || pipe2(o, O_CLOEXEC) != 0) return Fail("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, i[0], 0);
  posix_spawn_file_actions_adddup2(&fa, o[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto p = std::make_unique<Piped>();
  const int rc = posix_spawn(&p->pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(i[0]);
  close(o[1]);
  p->in = i[1];
  p->out = o[0];
  if (rc != 0) {
    p->pid = -1;
    return Fail("spawn " + args[0] + ": " + std::strerror(rc));
  }
  return p;
}

// Reads from `fd` until `pred(total, last chunk)` or the end; false on time-out.
template <class Pred>
bool readUntil(int fd, Pred pred) {
  const auto end = Clock::now() + kTimeout;
  std::vector<char> buf(1 << 16);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n <= 0) return false;
    if (pred(std::string_view(buf.data(), static_cast<std::size_t>(n)))) return true;
  }
}

// ---- the sshd anchor ----

// MB/s of kOutputBytes through ssh -tt, from the go to the last byte.
Result<double> sshOutput(const Sshd& sshd) {
  auto p = spawnPiped(sshd.sshArgs(outputScript(kOutputBytes)), sshd.errPath());
  if (!p) return std::unexpected(p.error());
  if (!readUntil((*p)->out, [](std::string_view s) { return s.find('R') != s.npos; }))
    return Fail("ssh: no ready mark");
  const auto t0 = Clock::now();
  if (write((*p)->in, "go\r", 3) != 3) return Fail("ssh: write");
  std::size_t total = 0;
  if (!readUntil((*p)->out, [&](std::string_view s) {
        total += s.size();
        return total >= kOutputBytes;
      }))
    return Fail("ssh: output ended after " + std::to_string(total) + " bytes");
  return mbps(kOutputBytes, std::chrono::duration<double>(Clock::now() - t0).count());
}

// Round trips of one byte through ssh -tt and cat, in microseconds.
Result<std::vector<double>> sshKeystrokes(const Sshd& sshd) {
  auto p = spawnPiped(sshd.sshArgs(kEchoScript), sshd.errPath());
  if (!p) return std::unexpected(p.error());
  if (!readUntil((*p)->out, [](std::string_view s) { return s.find('R') != s.npos; }))
    return Fail("ssh: no ready mark");
  std::vector<double> us;
  for (int i = 0; i < kKeystrokes; ++i) {
    const auto t0 = Clock::now();
    if (write((*p)->in, "k", 1) != 1) return Fail("ssh: write");
    if (!readUntil((*p)->out, [](std::string_view s) { return s.find('k') != s.npos; }))
      return Fail("ssh: no echo");
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  return us;
}

// ---- corvaned ----

protocol::RawJson json(const auto& v) { return protocol::RawJson{protocol::ToJson(v)}; }

// Reads until the session's output holds `mark` or has reached `bytes`.
Result<> readSession(client::Session& s, const std::string& id, std::size_t bytes, char mark = 0) {
  std::size_t total = 0;
  for (;;) {
    auto e = s.ReadEnvelope(std::chrono::duration_cast<std::chrono::milliseconds>(kTimeout));
    if (!e) return std::unexpected(e.error());
    if (e->type != msg::kTermOutput) continue;
    auto p = protocol::FromJson<protocol::TermDataPayload>(e->payload.text);
    if (!p || p->session_id != id) continue;
    total += p->data.size();
    if (mark && std::find(p->data.begin(), p->data.end(), std::uint8_t(mark)) != p->data.end())
      return {};
    if (!mark && total >= bytes) return {};
  }
}

// Creates a session running `script` from `s` (which is attached to it).
Result<std::string> createSession(client::Session& s, const std::string& script) {
  protocol::TermCreateRequest req;
  req.command = "/bin/sh";
  req.args = {"-c", script};
  auto a = s.Request(msg::kTermCreate, "c", json(req));
  if (!a) return std::unexpected(a.error());
  if (a->type != msg::kStateSnapshot) return Fail("term_create: " + a->payload.text);
  auto snap = protocol::FromJson<protocol::StateSnapshot>(a->payload.text);
  if (!snap || snap->sessions.empty()) return Fail("term_create: no session");
  return snap->sessions.back().session_id;
}

struct FanOut {
  double perDeviceMBps = 0;  // the slowest device
  double hostCpuPercent = 0;
  double clientCpuPercent = 0;  // the busiest reading thread
};

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// kOutputBytes from one session to `devices` attached devices, each on its
// own thread and connection.
Result<FanOut> corvaneOutput(HostProcess& host, int devices, int firstDevice) {
  auto sessions = ConnectDevices(host, firstDevice, devices, 4);
  if (!sessions) return std::unexpected(sessions.error());
  auto& all = *sessions;
  auto id = createSession(*all[0], outputScript(kOutputBytes));
  if (!id) return std::unexpected(id.error());
  if (auto r = readSession(*all[0], *id, 0, 'R'); !r) return std::unexpected(r.error());
  for (int d = 1; d < devices; ++d) {
    if (auto r = all[d]->Send(msg::kTermAttach, "", json(protocol::TermAttachRequest{*id, 0, 0}));
        !r)
      return std::unexpected(r.error());
    // The history holds the ready mark: the attachment is in place.
    if (auto r = readSession(*all[d], *id, 0, 'R'); !r) return std::unexpected(r.error());
  }
  const double cpu0 = CpuSecondsOf(host.pid()).value_or(0);
  const auto t0 = Clock::now();
  if (auto r =
          all[0]->Send(msg::kTermInput, "", json(protocol::TermDataPayload{*id, {'g', 'o', '\r'}}));
      !r)
    return std::unexpected(r.error());
  std::vector<double> secs(static_cast<std::size_t>(devices), 0);
  std::vector<double> cpus(static_cast<std::size_t>(devices), 0);
  std::vector<std::string> errors(static_cast<std::size_t>(devices));
  std::vector<std::thread> threads;
  for (int d = 0; d < devices; ++d) {
    threads.emplace_back([&, d] {
      const double c0 = threadCpuSeconds();
      auto r = readSession(*all[d], *id, kOutputBytes);
      cpus[d] = threadCpuSeconds() - c0;
      if (!r) errors[d] = r.error().text;
      secs[d] = std::chrono::duration<double>(Clock::now() - t0).count();
    });
  }
  for (auto& t : threads) t.join();
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = CpuSecondsOf(host.pid()).value_or(0) - cpu0;
  for (auto& e : errors)
    if (!e.empty()) return Fail(e);
  (void)all[0]->Request(msg::kTermKill, "k", json(protocol::TermKillRequest{*id}));
  FanOut f;
  f.perDeviceMBps = mbps(kOutputBytes, *std::max_element(secs.begin(), secs.end()));
  f.hostCpuPercent = wall > 0 ? 100.0 * cpu / wall : 0;
  f.clientCpuPercent = wall > 0 ? 100.0 * *std::max_element(cpus.begin(), cpus.end()) / wall : 0;
  return f;
}

Result<std::vector<double>> corvaneKeystrokes(HostProcess& host, int device) {
  auto s = client::Session::Connect(host.ClientOptions(device));
  if (!s) return std::unexpected(s.error());
  auto id = createSession(**s, kEchoScript);
  if (!id) return std::unexpected(id.error());
  if (auto r = readSession(**s, *id, 0, 'R'); !r) return std::unexpected(r.error());
  const protocol::RawJson key = json(protocol::TermDataPayload{*id, {'k'}});
  std::vector<double> us;
  for (int i = 0; i < kKeystrokes; ++i) {
    const auto t0 = Clock::now();
    if (auto r = (*s)->Send(msg::kTermInput, "", key); !r) return std::unexpected(r.error());
    if (auto r = readSession(**s, *id, 0, 'k'); !r) return std::unexpected(r.error());
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  (void)(*s)->Request(msg::kTermKill, "k", json(protocol::TermKillRequest{*id}));
  return us;
}

template <class T>
bool ok(benchmark::State& state, const Result<T>& r) {
  if (r) return true;
  state.SkipWithError(r.error().text.c_str());
  return false;
}

void BM_TermOutput(benchmark::State& state) {
  auto host = HostProcess::Start();
  if (!ok(state, host)) return;
  auto sshd = Sshd::Start();
  if (!ok(state, sshd)) return;
  for (auto _ : state) {
    auto one = corvaneOutput(**host, 1, 0);
    if (!ok(state, one)) return;
    auto four = corvaneOutput(**host, 4, 1);
    if (!ok(state, four)) return;
    auto ssh = sshOutput(**sshd);
    if (!ok(state, ssh)) return;
    auto local = ReadPtyDirectly(kOutputBytes);
    if (!ok(state, local)) return;
    state.counters["1 device MB/s"] = one->perDeviceMBps;
    state.counters["4 devices MB/s each"] = four->perDeviceMBps;
    state.counters["ssh -tt MB/s"] = *ssh;
    state.counters["host cpu %"] = one->hostCpuPercent;
    state.counters["client cpu %"] = one->clientCpuPercent;
    state.counters["local pty MB/s"] = *local;
    RecordFigure({.name = "term output, 1 device (sealed)",
                  .value = one->perDeviceMBps,
                  .unit = "MB/s",
                  .anchorLabel = "ssh -tt to a local sshd",
                  .anchor = *ssh,
                  .goal = ">= 1.5x"});
    RecordFigure({.name = "term output, 1 device, vs local pty",
                  .value = one->perDeviceMBps,
                  .unit = "MB/s",
                  .anchorLabel = "the local pty read directly",
                  .anchor = *local,
                  .goal = ">= 0.8x"});
    RecordFigure({.name = "term output, 4 devices, each",
                  .value = four->perDeviceMBps,
                  .unit = "MB/s",
                  .anchorLabel = "1 device, same run",
                  .anchor = one->perDeviceMBps,
                  .note = "host CPU " + std::to_string(int(four->hostCpuPercent + 0.5)) +
                          "% of a core (1 device: " +
                          std::to_string(int(one->hostCpuPercent + 0.5)) + "%)"});
  }
}

void BM_TermKeystroke(benchmark::State& state) {
  auto host = HostProcess::Start();
  if (!ok(state, host)) return;
  auto sshd = Sshd::Start();
  if (!ok(state, sshd)) return;
  for (auto _ : state) {
    auto ours = corvaneKeystrokes(**host, 0);
    if (!ok(state, ours)) return;
    auto theirs = sshKeystrokes(**sshd);
    if (!ok(state, theirs)) return;
    const double p50 = percentile(*ours, 0.5), p99 = percentile(*ours, 0.99);
    const double s50 = percentile(*theirs, 0.5), s99 = percentile(*theirs, 0.99);
    state.counters["p50 us"] = p50;
    state.counters["p99 us"] = p99;
    state.counters["ssh p50 us"] = s50;
    state.counters["ssh p99 us"] = s99;
    RecordFigure({.name = "keystroke round trip p50",
                  .value = p50,
                  .unit = "us",
                  .anchorLabel = "ssh -tt, same echo",
                  .anchor = s50,
                  .goal = "<= 1x"});
    RecordFigure({.name = "keystroke round trip p99",
                  .value = p99,
                  .unit = "us",
                  .anchorLabel = "ssh -tt, same echo",
                  .anchor = s99,
                  .goal = "<= 1x"});
  }
}

BENCHMARK(BM_TermOutput)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TermKeystroke)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::bench
