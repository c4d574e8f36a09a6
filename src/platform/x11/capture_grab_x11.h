// Grabbing the pixels of one capture target on one X connection.
//
// A window is read from its composite pixmap when the server has Composite
// (the grabber redirects the window's top-level window, automatic update, so
// covered parts keep their content), else from the root window area it
// covers, the parts off the screen black. A display is read from the root
// window. The pixels come through one MIT-SHM segment that is reused from
// frame to frame (grown when a picture no longer fits) when the server lets
// us attach one, else in the GetImage reply.
//
// A window redirected by the grabber while partly covered holds only what
// the screen showed of it until its program repaints; Create waits for that
// repaint (at most 300 ms) so that the first picture is the window's own.
//
// With Damage the grabber watches its target: MaybeChanged answers false
// while nothing was drawn, resized or remapped since the last Take (and, for
// a display shown with the pointer, while the pointer neither moved nor
// changed shape).
//
// Not thread-safe: one grabber per capture thread. It may share its
// connection with others on the same thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/x11/capture_loop.h"
#include "platform/x11/capture_target_x11.h"
#include "platform/x11/x_connection.h"

struct xcb_get_image_reply_t;

namespace corvane::platform::x11 {

struct GrabberOptions {
  bool useShm = true;
  bool useComposite = true;
  bool watchDamage = true;
};

class X11Grabber final : public ShotSource {
 public:
  // Resolves `windowID` (a window: its top-level window must exist, else
  // "窗口 <id> 不在了：..."; a display: its rectangle) and sets up what the
  // server offers of `opts`.
  static Result<std::unique_ptr<X11Grabber>> Create(std::shared_ptr<XConnection> conn,
                                                    std::uint32_t windowID,
                                                    GrabberOptions opts = {});
  ~X11Grabber() override;
  X11Grabber(const X11Grabber&) = delete;
  X11Grabber& operator=(const X11Grabber&) = delete;

  bool MaybeChanged(bool showCursor) override;
  Result<Shot> Take(bool showCursor) override;

  // What the grabber ended up using.
  bool usesShm() const { return shmOk_; }
  bool usesComposite() const { return composite_; }
  bool watchesDamage() const { return damage_ != 0; }

 private:
  X11Grabber(std::shared_ptr<XConnection> conn, std::uint32_t windowID, GrabberOptions opts);

  Result<> retarget();
  std::uint32_t createDamage(XWindow window);  // 0 when the server refuses
  // Whether a sibling above the top-level window overlaps it, or it reaches
  // past the screen.
  bool obscured();
  // Waits (bounded) until the window's program has repainted it.
  void awaitRepaint(std::uint32_t damage);
  void watch(XWindow window, std::uint32_t eventMask);
  // Reads w by h pixels at (x, y) of `drawable`; on success pixels_ and
  // stride_ point at them.
  Result<> grabArea(std::uint32_t drawable, int x, int y, int w, int h);
  Result<> grabShm(std::uint32_t drawable, int x, int y, int w, int h);
  Result<> grabPlain(std::uint32_t drawable, int x, int y, int w, int h);
  Result<> ensureShm(std::size_t bytes);
  void releaseShm();
  Result<> checkFormat(std::uint8_t depth) const;
  struct TopGeometry {
    int width = 0;
    int height = 0;
    int border = 0;
    std::uint8_t depth = 0;
  };
  void drainEvents();
  Result<PixelView> grabWindow();
  Result<TopGeometry> readGeometry();
  // `mayRetry`: a failure is answered plainly, the caller tries again.
  Result<PixelView> grabWindowAs(const TopGeometry& geo, bool mayRetry);
  Result<PixelView> grabRootArea(const RootRect& want);
  void drawCursor(std::uint8_t* pixels, int w, int h, int stride, const RootRect& at);

  std::shared_ptr<XConnection> conn_;
  const std::uint32_t windowID_;
  const bool display_;
  const GrabberOptions opts_;

  XWindow top_ = 0;         // the window's top-level window (windows only)
  XWindow redirected_ = 0;  // the window this grabber redirected
  bool composite_ = false;
  std::uint32_t damage_ = 0;
  bool dirty_ = true;
  bool retarget_ = false;
  RootRect displayRect_;
  RootRect screen_;                        // the root window's size, for clipping
  std::optional<TopGeometry> geo_;         // the top-level window's, while watched
  bool cursorDrawn_ = false;               // the last Take drew the pointer
  std::pair<int, int> pointerAt_{-1, -1};  // where MaybeChanged saw it last

  bool shmOk_ = false;  // cleared when the server refuses the segment
  std::uint32_t shmSeg_ = 0;
  std::uint8_t* shmAddr_ = nullptr;
  std::size_t shmSize_ = 0;

  // The pixels of the last Take: in the shm segment, the reply or buffer_.
  std::unique_ptr<xcb_get_image_reply_t, void (*)(void*)> reply_;
  std::vector<std::uint8_t> buffer_;
  std::uint8_t* pixels_ = nullptr;
  int stride_ = 0;
};

}  // namespace corvane::platform::x11
