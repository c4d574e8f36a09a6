// Input latency on X11, host side: from InjectInput's call (the event as
// the connection hands it over) to its XTEST requests flushed to the server,
// p50 and p99 per kind of event, on an Xvfb of the benchmark's own, beside
// the same requests written straight with xcb (no target lookup, no key
// map) in the same run. Built only for the X11 platform.
#ifdef CORVANE_BENCH_X11

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "figures.h"
#include "platform/x11/arrange_x11.h"
#include "platform/x11/input_x11.h"
#include "platform/x11/x_connection.h"
#include "x11/xvfb.h"

namespace corvane::bench {
namespace {

using Clock = std::chrono::steady_clock;
using platform::x11::X11Input;
using platform::x11::XConnection;

constexpr int kEvents = 4000;

struct Desk {
  std::unique_ptr<testing::Xvfb> server;
  std::shared_ptr<XConnection> conn;
  std::uint32_t window = 0;
};

// An Xvfb with one mapped 800x600 window; null when Xvfb cannot start.
Desk* desk() {
  static std::unique_ptr<Desk> d = [] {
    auto out = std::make_unique<Desk>();
    auto x = testing::Xvfb::Start({.screen = "1920x1080x24"});
    if (!x) {
      std::fprintf(stderr, "input bench: %s\n", x.error().text.c_str());
      return std::unique_ptr<Desk>();
    }
    out->server = std::move(*x);
    auto c = XConnection::Open(out->server->display());
    if (!c) return std::unique_ptr<Desk>();
    out->conn = *c;
    xcb_connection_t* raw = out->conn->raw();
    out->window = xcb_generate_id(raw);
    const std::uint32_t events =
        XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_BUTTON_PRESS;
    xcb_create_window(raw, XCB_COPY_FROM_PARENT, out->window, out->conn->root(), 100, 100, 800, 600,
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &events);
    xcb_map_window(raw, out->window);
    xcb_set_input_focus(raw, XCB_INPUT_FOCUS_POINTER_ROOT, out->window, XCB_CURRENT_TIME);
    free(xcb_get_input_focus_reply(raw, xcb_get_input_focus(raw), nullptr));
    return out;
  }();
  return d.get();
}

// Drops what the window got, so that the server never waits on us.
void drain(XConnection& c) {
  while (xcb_generic_event_t* ev = xcb_poll_for_event(c.raw())) free(ev);
}

struct Percentiles {
  double p50 = 0, p99 = 0;
};
Percentiles percentiles(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[std::min(us.size() - 1, std::size_t(q * us.size()))]; };
  return {at(0.50), at(0.99)};
}

struct Kind {
  const char* name;
  protocol::InputEvent (*make)(std::uint32_t window, int i);
  // The same XTEST requests written straight, for the anchor.
  void (*raw)(XConnection& c, int i);
};

void fake(XConnection& c, std::uint8_t type, std::uint8_t detail, std::int16_t x = 0,
          std::int16_t y = 0) {
  xcb_test_fake_input(c.raw(), type, detail, XCB_CURRENT_TIME, c.root(), x, y, 0);
}

const Kind kKinds[] = {
    {"mouse_move",
     [](std::uint32_t w, int i) {
       protocol::InputEvent ev;
       ev.window_id = w;
       ev.kind = "mouse_move";
       ev.rx = (i % 100) / 100.0;
       ev.ry = 0.5;
       return ev;
     },
     [](XConnection& c, int i) {
       fake(c, XCB_MOTION_NOTIFY, 0, std::int16_t(100 + i % 100), 400);
     }},
    {"mouse_down+up",
     [](std::uint32_t w, int i) {
       protocol::InputEvent ev;
       ev.window_id = w;
       ev.kind = i % 2 == 0 ? "mouse_down" : "mouse_up";
       ev.rx = 0.5;
       ev.ry = 0.5;
       return ev;
     },
     [](XConnection& c, int i) {
       fake(c, XCB_MOTION_NOTIFY, 0, 500, 400);
       fake(c, i % 2 == 0 ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1);
     }},
    {"key_shortcut ctrl+q",
     [](std::uint32_t w, int) {
       protocol::InputEvent ev;
       ev.window_id = w;
       ev.kind = "key_shortcut";
       ev.key = "q";
       ev.modifiers = {"ctrl"};
       return ev;
     },
     [](XConnection& c, int) {
       fake(c, XCB_KEY_PRESS, 37);
       fake(c, XCB_KEY_PRESS, 24);
       fake(c, XCB_KEY_RELEASE, 24);
       fake(c, XCB_KEY_RELEASE, 37);
     }},
    {"ime_text \"é中\"",
     [](std::uint32_t w, int) {
       protocol::InputEvent ev;
       ev.window_id = w;
       ev.kind = "ime_text";
       ev.text = "é中";
       return ev;
     },
     [](XConnection& c, int) {
       for (int k = 0; k < 2; ++k) {
         fake(c, XCB_KEY_PRESS, 250);
         fake(c, XCB_KEY_RELEASE, 250);
       }
     }},
};

void BM_InputToFlush(benchmark::State& state) {
  Desk* d = desk();
  if (!d) {
    state.SkipWithError("no Xvfb");
    return;
  }
  const Kind& kind = kKinds[state.range(0)];
  state.SetLabel(kind.name);
  // Focus is already where the events go; no arranger, so that the figure
  // is the injection's own.
  X11Input input(d->server->display(), nullptr);
  for (auto _ : state) {
    std::vector<double> took, anchor;
    took.reserve(kEvents);
    anchor.reserve(kEvents);
    for (int i = 0; i < kEvents; ++i) {
      auto ev = kind.make(d->window, i);
      auto t0 = Clock::now();
      auto r = input.InjectInput(ev);
      auto t1 = Clock::now();
      if (!r) {
        state.SkipWithError(r.error().text.c_str());
        return;
      }
      took.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());

      auto a0 = Clock::now();
      kind.raw(*d->conn, i);
      xcb_flush(d->conn->raw());
      auto a1 = Clock::now();
      anchor.push_back(std::chrono::duration<double, std::micro>(a1 - a0).count());
      if (i % 64 == 0) drain(*d->conn);
    }
    // Let the server catch up between rounds.
    free(xcb_get_input_focus_reply(d->conn->raw(), xcb_get_input_focus(d->conn->raw()), nullptr));
    auto p = percentiles(took);
    auto a = percentiles(anchor);
    std::string name = std::string("input ") + kind.name + " received -> flushed";
    RecordFigure({.name = name + ", p50",
                  .value = p.p50,
                  .unit = "us",
                  .anchorLabel = "same XTEST requests, bare xcb",
                  .anchor = a.p50,
                  .goal = "",
                  .note = ""});
    RecordFigure({.name = name + ", p99",
                  .value = p.p99,
                  .unit = "us",
                  .anchorLabel = "same XTEST requests, bare xcb",
                  .anchor = a.p99,
                  .goal = "p99 < 2000 us",
                  .note = ""});
  }
}
BENCHMARK(BM_InputToFlush)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::bench

#endif  // CORVANE_BENCH_X11
