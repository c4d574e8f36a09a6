// A window that this test process paints itself: the quadrants pattern (red,
// green / blue, white) or one colour, drawn again on every Expose and sent to
// the server at once, so that a capture that makes the server ask for a
// repaint sees the window's own picture.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "util/error.h"

namespace corvane::testing {

// Open does all its X work on the calling thread and then starts the thread that serves repaints.
// From then on only that thread draws, until the destructor has joined it.
class PaintedWindow {
 public:
  // `solid` one colour (0xRRGGBB), else the quadrants.
  static Result<std::unique_ptr<PaintedWindow>> Open(const std::string& display, int x, int y,
                                                     int width, int height,
                                                     std::optional<std::uint32_t> solid = {}) {
    std::unique_ptr<PaintedWindow> w(new PaintedWindow);
    int screenNum = 0;
    w->c_ = xcb_connect(display.c_str(), &screenNum);
    // xcb_connect returns an object even on failure, and it must still be disconnected. The
    // destructor does that when w goes out of scope; there is no thread to join yet.
    if (xcb_connection_has_error(w->c_) != 0) return Fail("cannot open " + display);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(w->c_));
    for (int i = 0; i < screenNum; ++i) xcb_screen_next(&it);
    w->width_ = width;
    w->height_ = height;
    w->solid_ = solid;
    w->id_ = xcb_generate_id(w->c_);
    const std::uint32_t values[] = {it.data->black_pixel,
                                    XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(w->c_, XCB_COPY_FROM_PARENT, w->id_, it.data->root,
                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, it.data->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    w->gc_ = xcb_generate_id(w->c_);
    xcb_create_gc(w->c_, w->gc_, w->id_, 0, nullptr);
    xcb_map_window(w->c_, w->id_);
    xcb_flush(w->c_);
    // What is drawn before the window is mapped is lost, so the first paint waits for MapNotify,
    // which the structure mask selects. A broken connection yields null and ends the loop as well.
    while (xcb_generic_event_t* ev = xcb_wait_for_event(w->c_)) {
      const bool mapped = (ev->response_type & 0x7f) == XCB_MAP_NOTIFY;
      std::free(ev);
      if (mapped) break;
    }
    w->paint();
    // The server handles one client's requests in order, so once this reply arrives the first
    // paint has been carried out.
    std::free(xcb_get_input_focus_reply(w->c_, xcb_get_input_focus(w->c_), nullptr));
    w->wake_ = eventfd(0, EFD_CLOEXEC);
    // The raw pointer stays valid because the object lives on the heap and its destructor joins
    // the thread.
    w->thread_ = std::thread([p = w.get()] { p->serve(); });
    return w;
  }

  ~PaintedWindow() {
    if (thread_.joinable()) {
      // The write makes poll return in serve(). The join must precede the close and the
      // disconnect, since the thread uses both descriptors.
      const std::uint64_t one = 1;
      (void)!write(wake_, &one, sizeof one);
      thread_.join();
    }
    if (wake_ >= 0) close(wake_);
    xcb_disconnect(c_);
  }
  PaintedWindow(const PaintedWindow&) = delete;
  PaintedWindow& operator=(const PaintedWindow&) = delete;

  std::uint32_t id() const { return id_; }

 private:
  PaintedWindow() = default;

  void fill(std::uint32_t rgb, int x, int y, int w, int h) {
    xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, &rgb);
    xcb_rectangle_t r{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                      static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)};
    xcb_poly_fill_rectangle(c_, id_, gc_, 1, &r);
  }
  void paint() {
    if (solid_) {
      fill(*solid_, 0, 0, width_, height_);
    } else {
      // The right and bottom parts take the odd pixel: a width of 201 splits into 100 and 101,
      // leaving no gap.
      const int hw = width_ / 2, hh = height_ / 2;
      fill(0xff0000, 0, 0, hw, hh);
      fill(0x00ff00, hw, 0, width_ - hw, hh);
      fill(0x0000ff, 0, hh, hw, height_ - hh);
      fill(0xffffff, hw, hh, width_ - hw, height_ - hh);
    }
    xcb_flush(c_);
  }
  void serve() {
    pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
      // The queue is emptied before poll, because xcb may already have read events from the socket
      // that poll would no longer report.
      while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
        // The mask drops the bit that marks sent events. A count of 0 marks the last Expose of a
        // series, so a series costs one repaint.
        const bool expose = (ev->response_type & 0x7f) == XCB_EXPOSE &&
                            reinterpret_cast<xcb_expose_event_t*>(ev)->count == 0;
        std::free(ev);
        if (expose) paint();
      }
      // A null event means either an empty queue or a broken connection; without this check a dead
      // server would keep the loop spinning.
      if (xcb_connection_has_error(c_) != 0) return;
      if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) return;
    }
  }

  xcb_connection_t* c_ = nullptr;
  std::uint32_t id_ = 0;
  std::uint32_t gc_ = 0;
  int width_ = 0;
  int height_ = 0;
  std::optional<std::uint32_t> solid_;
  int wake_ = -1;
  std::thread thread_;
};

}  // namespace corvane::testing
