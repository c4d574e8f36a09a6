// Capture on X11, on an Xvfb of the benchmark's own (see capture_desk_x11.h):
// - a 1920x1080 window whose content changes every frame, captured and
//   encoded as JPEG (quality 75, 4:2:0) by the host's own loop, frames per
//   second per core, beside XShm capture + tjCompress2 of the same picture
//   written straight (no hash, damage or loop), the two taking turns in the
//   same run;
// - an unchanged window streamed for 10 s: the host's CPU for that stream,
//   beside the same stream without damage (grab and hash every pass).
// Built only for the X11 platform.
#ifdef CORVANE_BENCH_X11

#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <turbojpeg.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "capture_desk_x11.h"
#include "figures.h"
#include "platform/x11/capture_x11.h"
#include "proc_stats.h"

namespace corvane::bench {
namespace {

using platform::x11::XConnection;

constexpr int kFrames = 240;

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double processCpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(ru.ru_utime) + s(ru.ru_stime);
}

// The same picture through MIT-SHM and tjCompress2 with nothing around them.
class BareCapture {
 public:
  explicit BareCapture(const std::string& display) {
    auto conn = XConnection::Open(display);
    if (!conn) return;
    conn_ = *conn;
    xcb_connection_t* c = conn_->raw();
    const int id = shmget(IPC_PRIVATE, kBytes, IPC_CREAT | 0600);
    if (id < 0) return;
    mem_ = static_cast<unsigned char*>(shmat(id, nullptr, 0));
    seg_ = xcb_generate_id(c);
    xcb_generic_error_t* err = xcb_request_check(c, xcb_shm_attach_checked(c, seg_, id, 0));
    shmctl(id, IPC_RMID, nullptr);
    ok_ = err == nullptr && mem_ != reinterpret_cast<unsigned char*>(-1);
    std::free(err);
    tj_ = tjInitCompress();
    cap_ = tjBufSize(CaptureDesk::kWidth, CaptureDesk::kHeight, TJSAMP_420);
    out_ = tjAlloc(static_cast<int>(cap_));
  }
  ~BareCapture() {
    if (out_ != nullptr) tjFree(out_);
    if (tj_ != nullptr) tjDestroy(tj_);
    if (ok_) {
      xcb_shm_detach(conn_->raw(), seg_);
      shmdt(mem_);
    }
  }
  bool ok() const { return ok_; }

  // `frames` grabs and encodings, the desk changed before each.
  void Frames(CaptureDesk& desk, int frames) {
    xcb_connection_t* c = conn_->raw();
    for (int i = 0; i < frames; ++i) {
      desk.Change();
      std::free(xcb_shm_get_image_reply(
          c,
          xcb_shm_get_image(c, conn_->root(), 0, 0, CaptureDesk::kWidth, CaptureDesk::kHeight, ~0u,
                            XCB_IMAGE_FORMAT_Z_PIXMAP, seg_, 0),
          nullptr));
      unsigned long len = cap_;
      tjCompress2(tj_, mem_, CaptureDesk::kWidth, CaptureDesk::kWidth * 4, CaptureDesk::kHeight,
                  TJPF_BGRX, &out_, &len, TJSAMP_420, 75, TJFLAG_NOREALLOC);
      benchmark::DoNotOptimize(len);
    }
  }

 private:
  static constexpr std::size_t kBytes = std::size_t{CaptureDesk::kWidth} * CaptureDesk::kHeight * 4;
  std::shared_ptr<XConnection> conn_;
  unsigned char* mem_ = nullptr;
  std::uint32_t seg_ = 0;
  bool ok_ = false;
  tjhandle tj_ = nullptr;
  unsigned long cap_ = 0;
  unsigned char* out_ = nullptr;
};

// The host's path and the bare one take turns, a round each, so that both
// see the same load of this shared machine.
void BM_CaptureToJpeg(benchmark::State& state) {
  CaptureDesk* desk = SharedCaptureDesk();
  if (desk == nullptr) {
    state.SkipWithError("no Xvfb");
    return;
  }
  BareCapture bare(desk->display());
  if (!bare.ok()) {
    state.SkipWithError("no MIT-SHM segment for the anchor");
    return;
  }
  auto pump = FramePump::Open(*desk, {.MaxFPS = 60, .MaxWidth = 1920, .Quality = 75});
  if (!pump) {
    state.SkipWithError(pump.error().text.c_str());
    return;
  }
  constexpr int kRounds = 8;
  constexpr int kPerRound = kFrames / kRounds;
  std::size_t bytes = 0;
  int frames = 0;
  double cpu = 0, wall = 0, bareCpu = 0, bareWall = 0;
  const char* keep = std::getenv("CORVANE_BENCH_JPEG_OUT");
  using Steady = std::chrono::steady_clock;
  auto seconds = [](Steady::duration d) { return std::chrono::duration<double>(d).count(); };
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      double c0 = threadCpuSeconds();
      Steady::time_point t0 = Steady::now();
      auto done = (*pump)->Run(kPerRound, [&](platform::CapturedFrame f) {
        bytes += f.Data.size();
        if (++frames == kFrames / 2 && keep != nullptr) {
          if (FILE* out = std::fopen(keep, "wb")) {
            std::fwrite(f.Data.data(), 1, f.Data.size(), out);
            std::fclose(out);
          }
        }
      });
      wall += seconds(Steady::now() - t0);
      cpu += threadCpuSeconds() - c0;
      if (!done) {
        state.SkipWithError(done.error().text.c_str());
        return;
      }
      c0 = threadCpuSeconds();
      t0 = Steady::now();
      bare.Frames(*desk, kPerRound);
      bareWall += seconds(Steady::now() - t0);
      bareCpu += threadCpuSeconds() - c0;
    }
  }
  const int bareFrames = kRounds * kPerRound * static_cast<int>(state.iterations());
  RecordFigure({.name = "x11 capture -> JPEG 1080p q75, frames per core-second",
                .value = frames / cpu,
                .unit = "frames/s",
                .anchorLabel = "XShm GetImage + tjCompress2, same picture",
                .anchor = bareFrames / bareCpu,
                .goal = ">= 0.8x",
                .note = std::to_string(bytes / std::max(frames, 1) / 1024) + " KiB/frame"});
  RecordFigure({.name = "x11 capture -> JPEG 1080p q75, frames per second",
                .value = frames / wall,
                .unit = "frames/s",
                .anchorLabel = "XShm GetImage + tjCompress2, same picture",
                .anchor = bareFrames / bareWall,
                .goal = ">= 0.8x",
                .note = "one thread, unpaced"});
}

// A stream of the unchanged window for `seconds` through X11Capture, as
// corvaned runs it; answers this process's CPU over that time as a share of
// one core, and the frames it sent.
struct IdleRun {
  double coreShare = 0;
  int frames = 0;
  double serverShare = 0;
};
IdleRun streamUnchanged(CaptureDesk& desk, std::chrono::seconds seconds, bool damage) {
  platform::x11::X11Capture::Config config;
  config.grabber.watchDamage = damage;
  platform::x11::X11Capture cap(desk.display(), config);
  std::mutex mu;
  std::condition_variable cv;
  int frames = 0;
  std::stop_source stop;
  auto ctrl = cap.StartWindowStream(stop.get_token(), {.WindowID = desk.window, .MaxFPS = 60},
                                    [&](platform::CapturedFrame) {
                                      std::lock_guard lock(mu);
                                      ++frames;
                                      cv.notify_all();
                                    });
  if (!ctrl) return {};
  {
    // Settled: the first frame is out.
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return frames > 0; });
  }
  const double c0 = processCpuSeconds();
  const double s0 = CpuSecondsOf(desk.server->serverPid()).value_or(0);
  const int f0 = frames;
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(seconds);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  IdleRun run;
  run.coreShare = (processCpuSeconds() - c0) / wall;
  run.serverShare = (CpuSecondsOf(desk.server->serverPid()).value_or(0) - s0) / wall;
  {
    std::lock_guard lock(mu);
    run.frames = frames - f0;
  }
  stop.request_stop();
  return run;
}

void BM_UnchangedStreamCpu(benchmark::State& state) {
  CaptureDesk* desk = SharedCaptureDesk();
  if (desk == nullptr) {
    state.SkipWithError("no Xvfb");
    return;
  }
  for (auto _ : state) {
    IdleRun withDamage = streamUnchanged(*desk, std::chrono::seconds(10), true);
    IdleRun without = streamUnchanged(*desk, std::chrono::seconds(3), false);
    RecordFigure({.name = "x11 unchanged 1080p window streamed 10 s, host CPU",
                  .value = withDamage.coreShare * 100,
                  .unit = "% of a core",
                  .anchorLabel = "same stream, no damage (grab + hash every pass)",
                  .anchor = without.coreShare * 100,
                  .goal = "< 1% of a core",
                  .note = std::to_string(withDamage.frames) + " refresh frames; Xvfb " +
                          std::to_string(withDamage.serverShare * 100).substr(0, 4) + "% vs " +
                          std::to_string(without.serverShare * 100).substr(0, 4) + "%"});
  }
}

}  // namespace

BENCHMARK(BM_CaptureToJpeg)
    ->Name("x11/CaptureToJpeg1080p")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnchangedStreamCpu)
    ->Name("x11/UnchangedStreamCpu")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace corvane::bench

#endif  // CORVANE_BENCH_X11
