#include "platform/x11/capture_x11.h"

#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <utility>

#include "platform/x11/capture_grab_x11.h"
#include "platform/x11/capture_loop.h"
#include "platform/x11/jpeg_encode.h"
#include "platform/x11/x_connection.h"

namespace corvane::platform::x11 {

struct X11Capture::Stream {
  std::jthread thread;
  std::atomic<bool> done{false};
};

X11Capture::X11Capture(std::string display) : X11Capture(std::move(display), Config{}) {}

X11Capture::X11Capture(std::string display, Config config)
    : display_(std::move(display)), config_(std::move(config)) {}

X11Capture::~X11Capture() { Close(); }

void X11Capture::reapLocked() {
  for (auto it = streams_.begin(); it != streams_.end();) {
    if ((*it)->done.load()) {
      (*it)->thread.join();
      it = streams_.erase(it);
    } else {
      ++it;
    }
  }
}

Result<std::shared_ptr<StreamController>> X11Capture::StartWindowStream(std::stop_token stop,
                                                                        const StreamOptions& opts,
                                                                        FrameCallback onFrame) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return Fail("the capture is closed");
    reapLocked();
  }
  Result<std::shared_ptr<XConnection>> conn = XConnection::Open(display_);
  if (!conn) return std::unexpected(conn.error());
  Result<std::unique_ptr<X11Grabber>> grabber =
      X11Grabber::Create(*conn, opts.WindowID, config_.grabber);
  if (!grabber) return std::unexpected(grabber.error());

  auto ctrl = std::make_shared<X11StreamCtrl>(opts);
  auto stream = std::make_unique<Stream>();
  Stream* self = stream.get();
  CaptureLoopConfig loopConfig;
  loopConfig.system = kCaptureSystem;
  loopConfig.refresh = config_.refresh;
  loopConfig.errorRetry = config_.errorRetry;
  loopConfig.clock = config_.clock;
  loopConfig.log = config_.log;
  if (config_.onPass) {
    loopConfig.onPass = [f = config_.onPass, id = opts.WindowID](const CapturePass& p) {
      f(id, p);
    };
  }

  std::lock_guard lock(mu_);
  if (closed_) return Fail("the capture is closed");
  stream->thread = std::jthread([self, stop, ctrl, loopConfig, onFrame = std::move(onFrame),
                                 grab = std::move(*grabber),
                                 xconn = std::move(*conn)](std::stop_token own) mutable {
    // Either the stream's owner or Close ends the loop.
    std::stop_source ended;
    std::stop_callback byOwner(stop, [&] { ended.request_stop(); });
    std::stop_callback byClose(own, [&] { ended.request_stop(); });
    JpegEncoder encoder;
    RunCaptureLoop(ended.get_token(), ctrl->Options().WindowID, *grab, *ctrl, encoder, onFrame,
                   loopConfig);
    grab.reset();
    xconn.reset();
    self->done = true;
  });
  streams_.push_back(std::move(stream));
  return std::shared_ptr<StreamController>(std::move(ctrl));
}

Result<Thumbnail> X11Capture::WindowThumbnail(std::uint32_t windowID, int maxWidth) {
  std::lock_guard lock(thumbMu_);
  if (thumbConn_ == nullptr || thumbConn_->Lost()) {
    Result<std::shared_ptr<XConnection>> conn = XConnection::Open(display_);
    if (!conn) return std::unexpected(conn.error());
    thumbConn_ = std::move(*conn);
  }
  // Nothing here selects events; whatever came (errors of requests that
  // needed no answer, a late damage report) is stale.
  while (xcb_generic_event_t* ev = xcb_poll_for_event(thumbConn_->raw())) std::free(ev);
  GrabberOptions opts;
  opts.useShm = false;  // one picture: a segment would not pay for itself
  opts.watchDamage = false;
  Result<std::unique_ptr<X11Grabber>> grabber = X11Grabber::Create(thumbConn_, windowID, opts);
  if (!grabber) return std::unexpected(grabber.error());
  Result<Shot> shot = (*grabber)->Take(false);
  if (!shot) return std::unexpected(shot.error());
  JpegEncoder encoder;
  Result<EncodedJpeg> jpeg = encoder.Encode(shot->pixels, maxWidth > 0 ? maxWidth : 480, 70);
  if (!jpeg) return std::unexpected(jpeg.error());
  return Thumbnail{std::move(jpeg->data), jpeg->width, jpeg->height};
}

void X11Capture::Close() {
  std::list<std::unique_ptr<Stream>> streams;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    streams.swap(streams_);
  }
  for (auto& s : streams) s->thread.request_stop();
  for (auto& s : streams) {
    if (s->thread.joinable()) s->thread.join();
  }
}

int X11Capture::running() const {
  std::lock_guard lock(mu_);
  int n = 0;
  for (const auto& s : streams_) n += s->done.load() ? 0 : 1;
  return n;
}

}  // namespace corvane::platform::x11
