// X11Arranger on a private Xvfb, with and without a window manager: focus
// raises the window and gives it the keyboard, sizes and positions are those
// of the outer rectangle, and a size read back restores the window exactly.
#include "platform/x11/arrange_x11.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cmath>
#include <limits>

#include "platform/x11/x_request.h"
#include "x11/input_probe.h"
#include "x11/suite_server.h"
#include "x11/xvfb.h"

namespace corvane::testing {
namespace {

using platform::x11::Atom;
using platform::x11::OuterRect;
using platform::x11::Reply;
using platform::x11::WindowGoneText;
using platform::x11::X11Arranger;
using platform::x11::XConnection;
using protocol::Rect;

// The slots are static and so outlive a single test: tests with the same flag can share a server,
// one slot for each value of the flag.
Xvfb& server(bool windowManager) {
  static std::unique_ptr<Xvfb> servers[2];
  return SuiteServer(servers, windowManager);
}

class ArrangeOnX : public ::testing::TestWithParam<bool> {
 protected:
  // The fixture checks results over its own connection, while the arranger gets only the display
  // name. A failed ASSERT here ends SetUp, and GoogleTest then skips the test body, so no test
  // runs with a null arranger_.
  void SetUp() override {
    display_ = server(GetParam()).display();
    auto c = XConnection::Open(display_);
    ASSERT_TRUE(c) << c.error().text;
    conn_ = *c;
    arranger_ = std::make_unique<X11Arranger>(display_);
  }

  // A failed spawn is recorded as a test failure and gives null, so the caller has to assert the
  // pointer before using it.
  std::unique_ptr<InputProbe> probe(InputProbe::Geometry g = {}) {
    auto p = InputProbe::Spawn(display_, g);
    EXPECT_TRUE(p) << p.error().text;
    return p ? std::move(*p) : nullptr;
  }
  // An error becomes nullopt, which never equals a Rect. A WaitUntil comparing the two therefore
  // keeps polling, and a closed window is recognised by the missing value.
  std::optional<Rect> outer(std::uint32_t w) {
    auto r = OuterRect(*conn_, w);
    return r ? std::optional<Rect>(*r) : std::nullopt;
  }
  // The fallback 0 is the X id for no window, so a failed request cannot match the id of a real
  // one.
  std::uint32_t inputFocus() {
    auto f = Reply(*conn_, xcb_get_input_focus_reply, xcb_get_input_focus(conn_->raw()), "Focus");
    return f ? (*f)->focus : 0;
  }
  // Whether `w` is above every other window of the test: the last of the
  // manager's stacking list, or the last mapped child of the root.
  bool onTop(std::uint32_t w) {
    // A manager may put clients inside frames of its own, and the root's children are then the
    // frames. The stacking list names the clients themselves, bottom to top.
    if (GetParam()) {
      auto list = conn_->GetCardinals(conn_->root(), conn_->atom(Atom::NET_CLIENT_LIST_STACKING));
      return list && !list->empty() && list->back() == w;
    }
    auto tree = Reply(*conn_, xcb_query_tree_reply, xcb_query_tree(conn_->raw(), conn_->root()),
                      "QueryTree");
    if (!tree) return false;
    xcb_window_t* kids = xcb_query_tree_children(tree->get());
    int n = xcb_query_tree_children_length(tree->get());
    // QueryTree lists children bottom to top, so the walk starts at the end. Unmapped children are
    // skipped, and the first viewable one decides the answer.
    for (int i = n - 1; i >= 0; --i) {
      auto a = Reply(*conn_, xcb_get_window_attributes_reply,
                     xcb_get_window_attributes(conn_->raw(), kids[i]), "Attributes");
      if (a && (*a)->map_state == XCB_MAP_STATE_VIEWABLE) return kids[i] == w;
    }
    return false;
  }

  std::string display_;
  std::shared_ptr<XConnection> conn_;
  std::unique_ptr<X11Arranger> arranger_;
};

TEST_P(ArrangeOnX, FocusRaisesTheWindowAndGivesItTheKeyboard) {
  auto below = probe({.x = 100, .y = 100});
  auto above = probe({.x = 150, .y = 150});
  ASSERT_TRUE(below && above);
  // The third round returns to a window that has lost both the focus and the top place, so raising
  // and focusing must work a second time.
  for (auto* p : {below.get(), above.get(), below.get()}) {
    ASSERT_TRUE(arranger_->FocusWindow(p->id()));
    EXPECT_TRUE(WaitUntil([&] { return inputFocus() == p->id() && onTop(p->id()); }))
        << std::hex << p->id() << " focus " << inputFocus();
    // The server's focus state alone is not enough: the probe itself must report that the event
    // reached it.
    EXPECT_TRUE(p->WaitFor("focus in"));
  }
}

TEST_P(ArrangeOnX, FocusBringsBackAMinimizedWindow) {
  // Minimized: iconic under a manager; without one, simply not mapped.
  auto w =
      TestWindow::Spawn(display_, {"--title", "minimized", GetParam() ? "--iconic" : "--no-map"});
  ASSERT_TRUE(w) << w.error().text;
  std::uint32_t id = (*w)->id();
  auto viewable = [&] {
    auto a = Reply(*conn_, xcb_get_window_attributes_reply,
                   xcb_get_window_attributes(conn_->raw(), id), "Attributes");
    return a && (*a)->map_state == XCB_MAP_STATE_VIEWABLE;
  };
  // Without this wait the last check could pass on a window that had not yet been minimized.
  ASSERT_TRUE(WaitUntil([&] { return !viewable(); }));
  ASSERT_TRUE(arranger_->FocusWindow(id));
  EXPECT_TRUE(WaitUntil([&] { return viewable() && inputFocus() == id; }));
}

TEST_P(ArrangeOnX, ResizeSetsTheOuterSizeAndTheOldSizeRestoresIt) {
  auto p = probe({.width = 320, .height = 240, .x = 200, .y = 120});
  ASSERT_TRUE(p);
  auto before = outer(p->id());
  ASSERT_TRUE(before);
  struct Case {
    double width, height;
    double wantW, wantH;
  } cases[] = {
      {500, 800, 500, 800},
      {640.9, 480.2, 640, 480},
      {before->width, before->height, before->width, before->height},
  };
  // Fractions are cut, not rounded: 640.9 by 480.2 gives 640 by 480. The last case feeds back the
  // size read at the start, which must give the same outer rectangle even where a frame surrounds
  // the client.
  for (const auto& c : cases) {
    ASSERT_TRUE(arranger_->ResizeWindow(p->id(), c.width, c.height));
    // The position stays that of the start in each round, so a resize that shifts the window fails
    // too.
    Rect want{before->x, before->y, c.wantW, c.wantH};
    EXPECT_TRUE(WaitUntil([&] { return outer(p->id()) == want; }))
        << c.width << "x" << c.height << " gave " << outer(p->id())->width << "x"
        << outer(p->id())->height << " at " << outer(p->id())->x << "," << outer(p->id())->y;
  }
}

TEST_P(ArrangeOnX, MovePutsTheOuterCornerThereAndKeepsTheSize) {
  auto p = probe({.width = 300, .height = 200, .x = 300, .y = 300});
  ASSERT_TRUE(p);
  auto before = outer(p->id());
  ASSERT_TRUE(before);
  for (auto [x, y] :
       {std::pair{40.0, 60.0}, std::pair{700.7, 500.2}, std::pair{before->x, before->y}}) {
    ASSERT_TRUE(arranger_->MoveWindow(p->id(), x, y));
    // 700.7, 500.2 must land on 700, 500. The last pair is the corner read at the start, so a
    // frame's offset added twice would show here.
    Rect want{std::trunc(x), std::trunc(y), before->width, before->height};
    EXPECT_TRUE(WaitUntil([&] { return outer(p->id()) == want; }))
        << x << "," << y << " gave " << outer(p->id())->x << "," << outer(p->id())->y;
  }
}

TEST_P(ArrangeOnX, IdsThatAreNoWindowAndBadSizesAreErrors) {
  auto p = probe();
  ASSERT_TRUE(p);
  std::uint32_t gone = p->id();
  p->Close();
  // Close may return before the server has dropped the window, and until then its id would still
  // be valid.
  ASSERT_TRUE(WaitUntil([&] { return !outer(gone); }));

  // X resource ids have their top three bits clear, so 0x80000001 and 0x80000063 can never name a
  // window, and 0 stands for none. Only the last id was once real.
  for (std::uint32_t id : {0u, 0x80000001u, 0x80000063u, gone}) {
    auto f = arranger_->FocusWindow(id);
    auto r = arranger_->ResizeWindow(id, 400, 300);
    auto m = arranger_->MoveWindow(id, 10, 10);
    // One success among the three stops the test here, because error() below may be read only on a
    // failed result.
    ASSERT_FALSE(f || r || m) << std::hex << id;
    EXPECT_EQ(f.error().text, WindowGoneText(id));
    EXPECT_EQ(r.error().text, WindowGoneText(id));
    EXPECT_EQ(m.error().text, WindowGoneText(id));
  }
  EXPECT_EQ(WindowGoneText(42), "窗口 42 不在了");

  auto live = probe();
  ASSERT_TRUE(live);
  auto before = outer(live->id());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 0.5 is positive but would be cut to 0. NaN makes every ordered comparison false, so a plain
  // "less than one" test would let it through.
  for (auto [w, h] : {std::pair{0.0, 100.0}, std::pair{100.0, 0.5}, std::pair{-5.0, -5.0},
                      std::pair{nan, 100.0}}) {
    auto r = arranger_->ResizeWindow(live->id(), w, h);
    ASSERT_FALSE(r) << w << "x" << h;
    EXPECT_EQ(r.error().text, platform::x11::kBadWindowSizeText);
  }
  // A refused size must leave the rectangle untouched, position included.
  EXPECT_EQ(outer(live->id()), before);
}

INSTANTIATE_TEST_SUITE_P(WindowManager, ArrangeOnX, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "openbox" : "bare"; });

}  // namespace
}  // namespace corvane::testing
