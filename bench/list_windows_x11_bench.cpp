// Window listing on X11: ListWindows over 40 client windows on an Xvfb of
// the benchmark's own (no window manager; the windows carry WM_STATE), beside
// the same questions asked one round trip at a time in the same run. Built
// only for the X11 platform.
#ifdef CORVANE_BENCH_X11

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "anchor.h"
#include "platform/x11/window_source_x11.h"
#include "platform/x11/x_connection.h"
#include "platform/x11/x_request.h"
#include "x11/xvfb.h"

namespace corvane::bench {
namespace {

using platform::x11::Atom;
using platform::x11::XConnection;

constexpr int kWindows = 40;

struct ListDesk {
  std::unique_ptr<testing::Xvfb> server;
  std::shared_ptr<XConnection> conn;
  std::shared_ptr<platform::x11::XDisplay> display;
  std::unique_ptr<platform::x11::X11WindowSource> source;
};

ListDesk* listDesk() {
  static std::unique_ptr<ListDesk> d = [] {
    auto out = std::make_unique<ListDesk>();
    auto x = testing::Xvfb::Start();
    if (!x) {
      std::fprintf(stderr, "list bench: %s\n", x.error().text.c_str());
      return std::unique_ptr<ListDesk>();
    }
    out->server = std::move(*x);
    auto c = XConnection::Open(out->server->display());
    if (!c) return std::unique_ptr<ListDesk>();
    out->conn = *c;
    XConnection& conn = *out->conn;
    xcb_connection_t* raw = conn.raw();
    for (int i = 0; i < kWindows; ++i) {
      xcb_window_t w = xcb_generate_id(raw);
      xcb_create_window(raw, XCB_COPY_FROM_PARENT, w, conn.root(),
                        static_cast<std::int16_t>(i * 10), static_cast<std::int16_t>(i * 5), 300,
                        200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
      std::string title = "Window " + std::to_string(i);
      xcb_change_property(raw, XCB_PROP_MODE_REPLACE, w, conn.atom(Atom::NET_WM_NAME),
                          conn.atom(Atom::UTF8_STRING), 8, static_cast<std::uint32_t>(title.size()),
                          title.data());
      // Another process's window (this one's would be left out).
      std::uint32_t pid = 1;
      xcb_change_property(raw, XCB_PROP_MODE_REPLACE, w, conn.atom(Atom::NET_WM_PID),
                          XCB_ATOM_CARDINAL, 32, 1, &pid);
      std::uint32_t state[2] = {1, 0};
      xcb_change_property(raw, XCB_PROP_MODE_REPLACE, w, conn.atom(Atom::WM_STATE),
                          conn.atom(Atom::WM_STATE), 32, 2, state);
      xcb_map_window(raw, w);
    }
    std::free(xcb_get_input_focus_reply(raw, xcb_get_input_focus(raw), nullptr));
    out->display = std::make_shared<platform::x11::XDisplay>(out->server->display());
    out->source = std::make_unique<platform::x11::X11WindowSource>(out->display, nullptr, nullptr);
    return out;
  }();
  return d.get();
}

void BM_ListWindowsX11(benchmark::State& state) {
  ListDesk* d = listDesk();
  if (d == nullptr) {
    state.SkipWithError("no Xvfb");
    return;
  }
  std::size_t listed = 0;
  for (auto _ : state) {
    auto l = d->source->ListWindows();
    if (!l) {
      state.SkipWithError(l.error().text.c_str());
      return;
    }
    listed = l->size();
    benchmark::DoNotOptimize(l);
  }
  state.counters["windows"] = static_cast<double>(listed);
}
BENCHMARK(BM_ListWindowsX11)->Unit(benchmark::kMicrosecond);

// The same requests per window (attributes, geometry, origin, nine
// properties), each answered before the next is sent.
void BM_ListWindowsX11Serial(benchmark::State& state) {
  ListDesk* d = listDesk();
  if (d == nullptr) {
    state.SkipWithError("no Xvfb");
    return;
  }
  XConnection& c = *d->conn;
  xcb_connection_t* raw = c.raw();
  const Atom props[] = {Atom::NET_WM_WINDOW_TYPE, Atom::NET_WM_NAME,       Atom::WM_NAME,
                        Atom::WM_TRANSIENT_FOR,   Atom::NET_WM_PID,        Atom::NET_WM_STATE,
                        Atom::WM_STATE,           Atom::NET_FRAME_EXTENTS, Atom::WM_CLASS};
  for (auto _ : state) {
    auto ids = platform::x11::ClientWindows(c);
    if (!ids) {
      state.SkipWithError(ids.error().text.c_str());
      return;
    }
    for (std::uint32_t w : *ids) {
      std::free(xcb_get_window_attributes_reply(raw, xcb_get_window_attributes(raw, w), nullptr));
      std::free(xcb_get_geometry_reply(raw, xcb_get_geometry(raw, w), nullptr));
      std::free(xcb_translate_coordinates_reply(
          raw, xcb_translate_coordinates(raw, w, c.root(), 0, 0), nullptr));
      for (Atom a : props) {
        std::free(xcb_get_property_reply(
            raw, xcb_get_property(raw, 0, w, c.atom(a), XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16),
            nullptr));
      }
    }
  }
}
BENCHMARK(BM_ListWindowsX11Serial)
    ->Name(AnchorName("BM_ListWindowsX11", "one round trip per request"))
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane::bench

#endif  // CORVANE_BENCH_X11
