// Clipboard sharing on X11, host side, on an Xvfb of the benchmark's own with
// another X client copying:
//  - a copy -> the watcher's push, with the real X11 clipboard and the
//    streams' watcher rules ticking every 650 ms as a stream's watcher does,
//    beside the tick itself (a copy waits half a tick on average);
//  - one watcher tick when nothing changed, beside one bare xcb round trip;
//  - reading another program's 1 MiB text (INCR) beside that program
//    reading the host's 1 MiB text (the host serving INCR), same run.
// Built only for the X11 platform.
#ifdef CORVANE_BENCH_X11

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/sharing.h"
#include "figures.h"
#include "platform/x11/clipboard_x11.h"
#include "platform/x11/x_connection.h"
#include "x11/clipboard_peer.h"
#include "x11/xvfb.h"

namespace corvane::bench {
namespace {

using Clock = std::chrono::steady_clock;
using platform::x11::X11Clipboard;
using platform::x11::XConnection;

constexpr auto kTick = std::chrono::milliseconds(650);

struct Desk {
  std::unique_ptr<testing::Xvfb> server;
  std::unique_ptr<testing::ClipboardPeer> peer;
  std::unique_ptr<X11Clipboard> clip;
};

Desk* desk() {
  static std::unique_ptr<Desk> d = [] {
    auto out = std::make_unique<Desk>();
    auto x = testing::Xvfb::Start();
    if (!x) {
      std::fprintf(stderr, "clipboard bench: %s\n", x.error().text.c_str());
      return std::unique_ptr<Desk>();
    }
    out->server = std::move(*x);
    auto p = testing::ClipboardPeer::Open(out->server->display());
    if (!p) return std::unique_ptr<Desk>();
    out->peer = std::move(*p);
    out->clip = std::make_unique<X11Clipboard>(out->server->display());
    return out;
  }();
  return d.get();
}

double Percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Copies by the other client at phases the watcher does not know; the
// watcher thread ticks every 650 ms and notes when each text comes out.
void BM_ClipboardCopyToPush(benchmark::State& state) {
  Desk* d = desk();
  if (!d) {
    state.SkipWithError("no Xvfb");
    return;
  }
  constexpr int kCopies = 16;
  for (auto _ : state) {
    std::mutex mu;
    std::vector<std::pair<std::string, Clock::time_point>> pushed;
    std::atomic<bool> stop{false};
    std::vector<Clock::time_point> ticks;  // the watcher's own
    clipboard::ClipboardWatch watch(d->clip.get(), nullptr);
    std::thread watcher([&] {
      auto next = Clock::now() + kTick;
      while (!stop) {
        std::this_thread::sleep_until(next);
        next += kTick;
        ticks.push_back(Clock::now());
        if (auto text = watch.Check()) {
          std::lock_guard lk(mu);
          pushed.emplace_back(*text, Clock::now());
        }
      }
    });
    std::vector<double> took;
    for (int i = 0; i < kCopies; ++i) {
      const std::string text = "copy " + std::to_string(i) + " " + std::string(1000, 'x');
      // A phase of its own for each copy: 0..650 ms after the last push.
      std::this_thread::sleep_for(std::chrono::milliseconds((i * 397) % 650));
      const auto t0 = Clock::now();
      if (!d->peer->Own({{"UTF8_STRING", text}})) {
        state.SkipWithError("the peer could not copy");
        break;
      }
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard lk(mu);
        if (!pushed.empty() && pushed.back().first == text) {
          took.push_back(Ms(pushed.back().second - t0));
          break;
        }
        if (Clock::now() - t0 > 3 * kTick) break;
      }
    }
    stop = true;
    watcher.join();
    if (took.size() != kCopies) {
      state.SkipWithError("a copy was not pushed");
      return;
    }
    // The tick as the watcher kept it in this run.
    const double tick =
        ticks.size() > 1 ? Ms(ticks.back() - ticks.front()) / static_cast<double>(ticks.size() - 1)
                         : Ms(kTick);
    RecordFigure({.name = "clipboard copy on X -> watcher push (1 KB), p50",
                  .value = Percentile(took, 0.5),
                  .unit = "ms",
                  .anchorLabel = "the watcher's tick, measured",
                  .anchor = tick,
                  .goal = "p50 <= tick/2 + 20 ms",
                  .note = std::to_string(kCopies) + " copies at spread phases"});
    RecordFigure({.name = "clipboard copy on X -> watcher push (1 KB), max",
                  .value = Percentile(took, 1.0),
                  .unit = "ms",
                  .anchorLabel = "the watcher's tick, measured",
                  .anchor = tick,
                  .goal = "<= tick + 50 ms",
                  .note = ""});
  }
}
BENCHMARK(BM_ClipboardCopyToPush)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ClipboardIdleTick(benchmark::State& state) {
  Desk* d = desk();
  if (!d) {
    state.SkipWithError("no Xvfb");
    return;
  }
  auto bare = XConnection::Open(d->server->display());
  if (!bare) {
    state.SkipWithError(bare.error().text.c_str());
    return;
  }
  xcb_connection_t* raw = (*bare)->raw();
  constexpr int kTicks = 2000;
  for (auto _ : state) {
    clipboard::ClipboardWatch watch(d->clip.get(), nullptr);
    std::vector<double> took, anchor;
    for (int i = 0; i < kTicks; ++i) {
      auto t0 = Clock::now();
      benchmark::DoNotOptimize(watch.Check());
      auto t1 = Clock::now();
      free(xcb_get_input_focus_reply(raw, xcb_get_input_focus(raw), nullptr));
      auto t2 = Clock::now();
      took.push_back(Us(t1 - t0));
      anchor.push_back(Us(t2 - t1));
    }
    RecordFigure({.name = "clipboard watcher tick, nothing changed, p50",
                  .value = Percentile(took, 0.5),
                  .unit = "us",
                  .anchorLabel = "one bare xcb round trip",
                  .anchor = Percentile(anchor, 0.5),
                  .goal = "",
                  .note = "a hand-over to the clipboard thread and one round trip"});
  }
}
BENCHMARK(BM_ClipboardIdleTick)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ClipboardMiB(benchmark::State& state) {
  Desk* d = desk();
  if (!d) {
    state.SkipWithError("no Xvfb");
    return;
  }
  const std::string big(1u << 20, 'm');
  constexpr int kRounds = 10;
  for (auto _ : state) {
    std::vector<double> read, served;
    for (int i = 0; i < kRounds; ++i) {
      std::string text = big;
      text[0] = static_cast<char>('a' + i);
      if (!d->peer->Own({{"UTF8_STRING", text}})) {
        state.SkipWithError("the peer could not copy");
        return;
      }
      auto t0 = Clock::now();
      auto r = d->clip->ReadClipboard(platform::kNoClipboardSeq);
      auto t1 = Clock::now();
      if (!r.Ok || r.Text.size() != text.size()) {
        state.SkipWithError("the host did not read the text");
        return;
      }
      read.push_back(Ms(t1 - t0));
      if (!d->clip->WriteClipboard(text)) {
        state.SkipWithError("the host could not write");
        return;
      }
      auto s0 = Clock::now();
      auto got = d->peer->Read("UTF8_STRING");
      auto s1 = Clock::now();
      if (!got || got->second.size() != text.size()) {
        state.SkipWithError("the peer did not read the text");
        return;
      }
      served.push_back(Ms(s1 - s0));
    }
    RecordFigure({.name = "clipboard read of another program's 1 MiB text (INCR), p50",
                  .value = Percentile(read, 0.5),
                  .unit = "ms",
                  .anchorLabel = "another program reading the host's 1 MiB",
                  .anchor = Percentile(served, 0.5),
                  .goal = "",
                  .note = "the other program serves 16 KiB pieces, the host 64 KiB"});
  }
}
BENCHMARK(BM_ClipboardMiB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::bench

#endif  // CORVANE_BENCH_X11
