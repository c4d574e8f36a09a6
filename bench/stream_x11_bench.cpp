// Window streams through the real corvaned on the benchmark's own Xvfb (see
// capture_desk_x11.h), received by a client that acknowledges every frame
// as a phone does:
// - the 1920x1080 window changing every frame, capture -> JPEG (q75, 4:2:0)
//   -> sealed -> socket: frames per second of the host's CPU (all its
//   threads), beside XShm GetImage + tjCompress2 of the same picture in this
//   process, the limit of that path, measured in the same run;
// - the same window at each quality tier of the adaptive controller (its
//   rate, width and quality asked for as fixed numbers): frames per second
//   beside the tier's rate, and bytes per frame.
// Built only for the X11 platform.
#ifdef CORVANE_BENCH_X11

#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <turbojpeg.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "capture_desk_x11.h"
#include "figures.h"
#include "host_process.h"
#include "proc_stats.h"
#include "protocol/json.h"
#include "protocol/media_frame.h"
#include "protocol/messages.h"
#include "streams/abr.h"

namespace corvane::bench {
namespace {

using platform::x11::XConnection;

constexpr const char* kFigure =
    "x11 stream 1080p q75 capture->JPEG->sealed->socket, frames per host core-second";

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// One corvaned on the desk's display for the whole run.
HostProcess* SharedHost(CaptureDesk& desk) {
  static std::unique_ptr<HostProcess> host = [&]() -> std::unique_ptr<HostProcess> {
    const char* before = std::getenv("DISPLAY");
    const std::string saved = before ? before : "";
    setenv("DISPLAY", desk.display().c_str(), 1);
    auto h = HostProcess::Start();
    if (saved.empty()) {
      unsetenv("DISPLAY");
    } else {
      setenv("DISPLAY", saved.c_str(), 1);
    }
    if (!h) {
      std::fprintf(stderr, "stream bench: %s\n", h.error().text.c_str());
      return nullptr;
    }
    return std::move(*h);
  }();
  return host.get();
}

struct StreamRun {
  int frames = 0;
  std::uint64_t bytes = 0;
  double seconds = 0;
  double hostCpu = 0;
  double deliveryMs = 0;
  std::uint32_t width = 0, height = 0;
  std::string failure;
};

// Streams the desk's window with `req` for `length` while another thread
// changes the window flat out; every frame is acknowledged at once.
StreamRun Stream(CaptureDesk& desk, HostProcess& host, protocol::StartWindowStreamRequest req,
                 std::chrono::seconds length) {
  StreamRun run;
  auto s = client::Session::Connect(host.ClientOptions(1));
  if (!s) {
    run.failure = s.error().text;
    return run;
  }
  auto& phone = **s;
  req.window_id = desk.window;
  if (auto r = phone.Send("start_window_stream", "", protocol::RawJson{protocol::ToJson(req)});
      !r) {
    run.failure = r.error().text;
    return run;
  }
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    while (!stop) desk.Change();
  });
  bool measuring = false;
  std::chrono::steady_clock::time_point t0;
  double cpu0 = 0;
  std::uint64_t deliveryUs = 0;
  for (;;) {
    auto m = phone.Read(std::chrono::seconds(10));
    if (!m) {
      run.failure = m.error().text;
      break;
    }
    if (m->text) continue;
    auto f = protocol::DecodeMediaFrame(
        {reinterpret_cast<const std::uint8_t*>(m->data.data()), m->data.size()});
    if (!f) continue;
    const auto nowUs =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    const protocol::FrameAckPayload ack{.window_id = f->WindowID,
                                        .frame_seq = f->FrameSeq,
                                        .sent_ts_us = f->TimestampUs,
                                        .byte_length = static_cast<std::int64_t>(f->Data.size())};
    (void)phone.Send("frame_ack", "", protocol::RawJson{protocol::ToJson(ack)});
    const auto now = std::chrono::steady_clock::now();
    if (!measuring) {
      // From the first frame on: the capture is set up by then.
      measuring = true;
      t0 = now;
      cpu0 = CpuSecondsOf(host.pid()).value_or(0);
      continue;
    }
    ++run.frames;
    run.bytes += f->Data.size();
    deliveryUs += nowUs > f->TimestampUs ? nowUs - f->TimestampUs : 0;
    run.width = f->Width;
    run.height = f->Height;
    if (now - t0 >= length) {
      run.seconds = std::chrono::duration<double>(now - t0).count();
      run.hostCpu = CpuSecondsOf(host.pid()).value_or(0) - cpu0;
      break;
    }
  }
  stop = true;
  changer.join();
  (void)phone.Send("stop_window_stream", "", protocol::RawJson{"{}"});
  run.deliveryMs = run.frames ? static_cast<double>(deliveryUs) / run.frames / 1000 : 0;
  return run;
}

void BM_StreamToSocket(benchmark::State& state) {
  CaptureDesk* desk = SharedCaptureDesk();
  HostProcess* host = desk ? SharedHost(*desk) : nullptr;
  if (!host) {
    state.SkipWithError("no Xvfb or no corvaned");
    return;
  }
  for (auto _ : state) {
    auto run = Stream(*desk, *host,
                      {.max_fps = 60, .max_width = 1920, .quality = 75, .adaptive_abr = false},
                      std::chrono::seconds(5));
    if (!run.failure.empty() || run.frames == 0 || run.hostCpu <= 0) {
      state.SkipWithError(run.failure.empty() ? "no frames" : run.failure.c_str());
      return;
    }
    RecordFigure({.name = kFigure,
                  .value = run.frames / run.hostCpu,
                  .unit = "frames/s",
                  .goal = ">= 0.8x",
                  .note = std::to_string(static_cast<int>(run.frames / run.seconds)) +
                          " fps at a 60 fps cap, " + std::to_string(run.bytes / run.frames / 1024) +
                          " KiB/frame, " + std::to_string(run.width) + "x" +
                          std::to_string(run.height) + ", host " +
                          std::to_string(static_cast<int>(run.hostCpu / run.seconds * 100)) +
                          "% CPU"});
  }
}

// The limit: the same picture grabbed through MIT-SHM and compressed by
// tjCompress2, nothing else; only those two calls are timed.
void BM_StreamToSocketAnchor(benchmark::State& state) {
  CaptureDesk* desk = SharedCaptureDesk();
  if (!desk) {
    state.SkipWithError("no Xvfb");
    return;
  }
  auto conn = XConnection::Open(desk->display());
  if (!conn) {
    state.SkipWithError(conn.error().text.c_str());
    return;
  }
  xcb_connection_t* c = (*conn)->raw();
  const std::size_t size = std::size_t{CaptureDesk::kWidth} * CaptureDesk::kHeight * 4;
  const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  auto* mem = static_cast<unsigned char*>(shmat(id, nullptr, 0));
  const std::uint32_t seg = xcb_generate_id(c);
  std::free(xcb_request_check(c, xcb_shm_attach_checked(c, seg, id, 0)));
  shmctl(id, IPC_RMID, nullptr);
  tjhandle tj = tjInitCompress();
  unsigned long cap = tjBufSize(CaptureDesk::kWidth, CaptureDesk::kHeight, TJSAMP_420);
  unsigned char* out = tjAlloc(static_cast<int>(cap));
  int frames = 0;
  double cpu = 0;
  for (auto _ : state) {
    for (int i = 0; i < 120; ++i) {
      desk->Change();
      const double c0 = threadCpuSeconds();
      std::free(xcb_shm_get_image_reply(
          c,
          xcb_shm_get_image(c, (*conn)->root(), 0, 0, CaptureDesk::kWidth, CaptureDesk::kHeight,
                            ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0),
          nullptr));
      unsigned long len = cap;
      tjCompress2(tj, mem, CaptureDesk::kWidth, CaptureDesk::kWidth * 4, CaptureDesk::kHeight,
                  TJPF_BGRX, &out, &len, TJSAMP_420, 75, TJFLAG_NOREALLOC);
      benchmark::DoNotOptimize(len);
      cpu += threadCpuSeconds() - c0;
      ++frames;
    }
  }
  RecordAnchor(kFigure, "XShm GetImage + tjCompress2 alone, same picture", frames / cpu);
  tjFree(out);
  tjDestroy(tj);
  xcb_shm_detach(c, seg);
  shmdt(mem);
}

// Each tier's own numbers, asked for as a fixed stream.
void BM_StreamTier(benchmark::State& state) {
  CaptureDesk* desk = SharedCaptureDesk();
  HostProcess* host = desk ? SharedHost(*desk) : nullptr;
  if (!host) {
    state.SkipWithError("no Xvfb or no corvaned");
    return;
  }
  const auto tier = static_cast<std::size_t>(state.range(0));
  const streams::Tier& t = streams::kTiers[tier];
  for (auto _ : state) {
    auto run = Stream(
        *desk, *host,
        {.max_fps = t.fps, .max_width = t.maxWidth, .quality = t.quality, .adaptive_abr = false},
        std::chrono::seconds(3));
    if (!run.failure.empty() || run.frames == 0) {
      state.SkipWithError(run.failure.empty() ? "no frames" : run.failure.c_str());
      return;
    }
    const std::string name = "x11 stream tier " + std::to_string(tier) + " (" +
                             std::to_string(t.fps) + " fps, " + std::to_string(t.maxWidth) +
                             " px, q" + std::to_string(t.quality) + "), changing 1080p window";
    RecordFigure({.name = name,
                  .value = run.frames / run.seconds,
                  .unit = "fps",
                  .anchorLabel = "the tier's frame rate",
                  .anchor = static_cast<double>(t.fps),
                  .note = std::to_string(run.bytes / run.frames / 1024) + " KiB/frame at " +
                          std::to_string(run.width) + "x" + std::to_string(run.height) +
                          ", delivery " + std::to_string(run.deliveryMs).substr(0, 5) + " ms"});
  }
}

}  // namespace

BENCHMARK(BM_StreamToSocket)
    ->Name("x11/StreamToSocket1080p")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamToSocketAnchor)
    ->Name("x11/StreamToSocket1080pLimit")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamTier)->DenseRange(0, 4)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace corvane::bench

#endif  // CORVANE_BENCH_X11
