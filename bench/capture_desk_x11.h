// A desktop for the capture and streaming benchmarks on X11: an Xvfb of the
// benchmark's own (1920x1080) with one full-screen window holding a
// photo-like picture, a way to change part of it, and the host's own capture
// path (grab, hash, JPEG) run flat out on the calling thread.
#pragma once

#ifdef CORVANE_BENCH_X11

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/window_stream.h"
#include "platform/x11/x_connection.h"
#include "util/error.h"
#include "x11/xvfb.h"

namespace corvane::bench {

struct CaptureDesk {
  static constexpr int kWidth = 1920;
  static constexpr int kHeight = 1080;

  std::unique_ptr<testing::Xvfb> server;
  std::shared_ptr<platform::x11::XConnection> conn;  // the window's own client
  std::uint32_t window = 0;
  std::uint32_t gc = 0;
  int changes = 0;
  std::mutex changeMu;  // Change may be called from several threads

  const std::string& display() const { return server->display(); }
  // Paints a 64x64 block of a new colour at a new place and waits until the
  // server has drawn it, so that the next grab sees a changed picture. Any
  // thread.
  void Change();
};

// One desk per process, made on first use; null (with a line on standard
// error) when Xvfb cannot start.
CaptureDesk* SharedCaptureDesk();

// The host's capture loop on the desk's window, run on the calling thread
// without pacing, the window changed before every pass. The loop, grabber
// (with its connection and shared memory, kept from run to run) and encoder
// are those a corvaned stream uses.
class FramePump {
 public:
  static Result<std::unique_ptr<FramePump>> Open(CaptureDesk& desk,
                                                 const platform::StreamOptions& opts);
  ~FramePump();
  // Runs until `frames` frames have gone to `onFrame`.
  Result<> Run(int frames, const platform::FrameCallback& onFrame);

 private:
  struct Parts;
  explicit FramePump(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

// FramePump::Open and Run once.
Result<> PumpFrames(CaptureDesk& desk, int frames, const platform::StreamOptions& opts,
                    const platform::FrameCallback& onFrame);

}  // namespace corvane::bench

#endif  // CORVANE_BENCH_X11
