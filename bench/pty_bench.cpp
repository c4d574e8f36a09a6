// Terminal sessions: what one costs in memory (the history plus everything
// else a session holds), and how fast output comes off a local
// pseudo-terminal, read directly through the backend and through a session
// (history, fan-out to one device's queue) beside it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "figures.h"
#include "proc_stats.h"
#include "pty/backend.h"
#include "pty/manager.h"
#include "pty_direct.h"

namespace corvane::bench {
namespace {

constexpr int kSessions = 64;
constexpr std::size_t kOutputBytes = 64u << 20;

std::vector<std::string> plainEnv() { return {"PATH=/usr/bin:/bin", "LC_ALL=C"}; }

pty::Manager::Options options() {
  pty::Manager::Options o;
  o.environment = plainEnv;
  o.homeDir = [] { return std::string("/tmp"); };
  return o;
}

protocol::TermCreateRequest sh(const std::string& script) {
  protocol::TermCreateRequest r;
  r.command = "/bin/sh";
  r.args = {"-c", script};
  return r;
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "pty bench failed: %s\n", what.c_str());
  std::abort();
}

std::size_t rss() {
  auto r = RssBytesOf(::getpid());
  if (!r) die(r.error().text);
  return *r;
}

// Memory of this process per session, for sessions that are idle (no output
// yet) and for sessions whose history is full. The children (one sh each)
// are not counted: they are the user's programs.
void BM_SessionMemory(benchmark::State& state) {
  const bool full = state.range(0) != 0;
  double perSession = 0, fdsPerSession = 0;
  for (auto _ : state) {
    pty::Manager m(nullptr, options());
    const std::size_t fds0 = *OpenFdCount(::getpid());
    const std::size_t before = rss();
    std::vector<std::shared_ptr<pty::Session>> all;
    for (int i = 0; i < kSessions; ++i) {
      // A full history: 1.5 MiB of output, then quiet.
      auto s = m.Create("", sh(full ? "head -c 1572864 /dev/zero; read x" : "read x"));
      if (!s) die(s.error().text);
      all.push_back(*s);
    }
    if (full) {
      for (auto& s : all) {
        // The last chunk is in once the history reads back full.
        while (s->Subscribe(0, 0).replay.size() < pty::RingBuffer::kSize) std::this_thread::yield();
      }
    }
    const std::size_t after = rss();
    fdsPerSession = double(*OpenFdCount(::getpid()) - fds0) / kSessions;
    perSession = (double(after) - double(before)) / kSessions / 1024.0;
    state.PauseTiming();
    m.CloseAll();
    for (auto& s : all) s->WaitFinished();
    state.ResumeTiming();
  }
  const std::string name = full ? "pty session memory, full history" : "pty session memory, idle";
  RecordFigure({.name = name,
                .value = perSession,
                .unit = "KiB/session",
                .anchorLabel = "the 1 MiB history",
                .anchor = 1024.0,
                .goal = full ? "~ 1x (history + a few KiB)" : "<< 1x",
                .note = std::to_string(int(fdsPerSession)) + " descriptors/session"});
}

// Reads `kOutputBytes` of output to the end; answers MB/s.
double readDirect() {
  auto r = ReadPtyDirectly(kOutputBytes);
  if (!r) die(r.error().text);
  return *r;
}

// The same through a session with one device draining its queue.
double readThroughSession() {
  pty::Manager m(nullptr, options());
  const auto t0 = std::chrono::steady_clock::now();
  auto s = m.Create("", sh("read go; head -c " + std::to_string(kOutputBytes) + " /dev/zero"));
  if (!s) die(s.error().text);
  auto sub = (*s)->Subscribe(0, 0);
  (void)(*s)->WriteInput(std::string_view("\n"));
  std::size_t total = sub.replay.size();
  while (!(*s)->done() || sub.queue->size() > 0) {
    if (auto c = sub.queue->Pop(std::chrono::milliseconds(50))) total += (*c)->size();
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The typed "\n" comes back as the terminal's echo "\r\n".
  if (total < kOutputBytes) die("session read got " + std::to_string(total) + " bytes");
  if (sub.queue->dropped() != 0) die("the draining device lost chunks");
  return double(kOutputBytes) / secs / 1e6;
}

void BM_LocalPtyRead(benchmark::State& state) {
  double direct = 0, session = 0;
  for (auto _ : state) {
    direct = std::max(direct, readDirect());
    session = std::max(session, readThroughSession());
  }
  RecordFigure({.name = "pty output through a session, 1 device",
                .value = session,
                .unit = "MB/s",
                .anchorLabel = "the pseudo-terminal read directly",
                .anchor = direct,
                .goal = ">= 0.9x"});
}

BENCHMARK(BM_SessionMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalPtyRead)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::bench
