#include "platform/x11/capture_x11.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <utility>

#include "platform/x11/capture_grab_x11.h"
#include "platform/x11/capture_loop.h"
#include "platform/x11/jpeg_encode.h"
#include "platform/x11/x_connection.h"

namespace corvane::platform::x11 {

X11Capture::X11Capture(std::string display) : X11Capture(std::move(display), Config{}) {}

X11Capture::X11Capture(std::string display, Config config)
    : display_(std::move(display)), config_(std::move(config)) {}

X11Capture::~X11Capture() { Close(); }

Result<std::shared_ptr<StreamController>> X11Capture::StartWindowStream(std::stop_token stop,
                                                                        const StreamOptions& opts,
                                                                        FrameCallback onFrame) {
  if (Result<> open = streams_.Check(); !open) return std::unexpected(open.error());
  Result<std::shared_ptr<XConnection>> conn = XConnection::Open(display_);
  if (!conn) return std::unexpected(conn.error());
  Result<std::unique_ptr<X11Grabber>> grabber =
      X11Grabber::Create(*conn, opts.WindowID, config_.grabber);
  if (!grabber) return std::unexpected(grabber.error());

  auto ctrl = std::make_shared<X11StreamCtrl>(opts);
  const CaptureLoopConfig loopConfig = config_.LoopFor(kCaptureSystem, opts.WindowID);

  Result<> started = streams_.Start(
      std::move(stop), [ctrl, loopConfig, onFrame = std::move(onFrame), grab = std::move(*grabber),
                        xconn = std::move(*conn)](std::stop_token ended) mutable {
        JpegEncoder encoder;
        RunCaptureLoop(ended, ctrl->Options().WindowID, *grab, *ctrl, encoder, onFrame, loopConfig);
        grab.reset();
        xconn.reset();
      });
  if (!started) return std::unexpected(started.error());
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

void X11Capture::Close() { streams_.Close(); }

int X11Capture::running() const { return streams_.running(); }

}  // namespace corvane::platform::x11
