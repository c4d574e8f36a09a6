/*
 * Checks how X11WindowSource turns the windows of an X server into a WindowInfo list, using real
 * windows on a private Xvfb. StartDesk builds a Desk that holds the server, the source under test
 * and a second connection, through which a test reads and writes properties on its own. With a
 * window manager the tests look at its client list, stacking and focus; without one they set
 * WM_STATE or the root's lists themselves. The window manager and the two connections run
 * independently, so tests poll with WaitUntil or make a round trip before comparing. The helpers
 * for names and paths are tested without a display.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/x11/window_source_x11.h"
#include "platform/x11/x_request.h"
#include "x11/xvfb.h"

namespace corvane::testing {
namespace {

using platform::x11::Atom;
using platform::x11::X11WindowSource;
using platform::x11::XConnection;
using platform::x11::XDisplay;
using protocol::WindowInfo;

// Also the app_path expected of a spawned window; its last part is the expected app_name.
const std::string kProgram = CORVANE_BIN_DIR "/corvane_test_window";

// One desktop with everything a test needs. Members are destroyed in reverse order, so the windows
// go first and the server last. Keep x at the top when adding fields, or connections would outlive
// the server they talk to.
struct Desk {
  std::unique_ptr<Xvfb> x;
  std::shared_ptr<XDisplay> display;
  std::unique_ptr<X11WindowSource> source;
  // The test's own connection, separate from the source's. The server keeps no order between
  // requests sent over the two.
  std::shared_ptr<XConnection> conn;
  // In the order of spawning, so windows[0] is the first window. A failed spawn adds no entry.
  std::vector<std::unique_ptr<TestWindow>> windows;

  // Returns the window's id, or 0 after recording a failure; tests that depend on the window
  // assert that it is not 0.
  std::uint32_t Spawn(std::vector<std::string> args) {
    std::string shown;
    // Joined before args is moved away, so that a failure can still name the options.
    for (auto& a : args) shown += a + " ";
    auto w = TestWindow::Spawn(x->display(), std::move(args));
    EXPECT_TRUE(w) << shown << ": " << w.error().text;
    if (!w) return 0;
    windows.push_back(std::move(*w));
    return windows.back()->id();
  }
  // A failed listing is recorded and becomes an empty list, so callers can loop over it. A test
  // that expects the error has to call the source directly.
  std::vector<WindowInfo> List() {
    auto l = source->ListWindows();
    EXPECT_TRUE(l) << l.error().text;
    return l ? *l : std::vector<WindowInfo>{};
  }
  // Takes a new listing on each call, so two calls may see different moments. The entry is
  // returned as a copy because the list ends with the call.
  std::optional<WindowInfo> Find(std::uint32_t id) {
    for (auto& w : List()) {
      if (w.window_id == id) return w;
    }
    return std::nullopt;
  }
  // Whether the listing looks at `id` at all (before its rules).
  bool Candidate(std::uint32_t id) {
    // A failed read counts as "not a candidate", so a check for true fails with it.
    auto ids = platform::x11::ClientWindows(*conn);
    return ids && std::ranges::find(*ids, id) != ids->end();
  }
};

// Returns null once a step has failed and been recorded, so each test asserts the result before
// using it.
std::unique_ptr<Desk> StartDesk(bool wm) {
  auto d = std::make_unique<Desk>();
  auto x = Xvfb::Start({.windowManager = wm});
  EXPECT_TRUE(x) << x.error().text;
  if (!x) return nullptr;
  d->x = std::move(*x);
  d->display = std::make_shared<XDisplay>(d->x->display());
  d->source = std::make_unique<X11WindowSource>(d->display, nullptr, nullptr);
  auto c = XConnection::Open(d->x->display());
  EXPECT_TRUE(c) << c.error().text;
  if (!c) return nullptr;
  d->conn = *c;
  return d;
}

// Asks the window manager to make a window the active one. This is only a request: it takes effect
// later, and on a server without a window manager nobody acts on it, so callers poll for the
// outcome.
void Activate(XConnection& c, std::uint32_t window) {
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = window;
  ev.type = c.atom(Atom::NET_ACTIVE_WINDOW);
  ev.data.data32[0] = 2;  // from a pager: always obeyed
  ev.data.data32[1] = XCB_CURRENT_TIME;
  // Sent to the root with these masks, the message reaches the window manager, which is the client
  // that selects substructure redirection there.
  xcb_send_event(c.raw(), 0, c.root(),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
  c.Flush();
}

// The path wins when there is one: its last part, less the text after the last dot, so
// /opt/app/Tool.bin gives Tool. The class counts only when the path is empty, the title only when
// both are, and three empty strings give an empty name.
TEST(AppName, FromPathThenClassThenTitle) {
  struct Case {
    std::string path, klass, title, want;
  };
  const std::vector<Case> cases = {
      {"/usr/bin/gedit", "Gedit", "notes", "gedit"},
      {"/opt/app/Tool.bin", "Tool", "t", "Tool"},
      {"/usr/bin/python3.11", "", "", "python3"},  // the text after the last dot goes
      {"", "Firefox", "Mozilla Firefox", "Firefox"},
      {"", "", "Only a title", "Only a title"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::x11::AppNameFor(c.path, c.klass, c.title), c.want) << c.path;
  }
}

TEST(ProcessExe, OwnProcessAndMissingOnes) {
  EXPECT_EQ(platform::x11::ProcessExe(::getpid()),
            std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(platform::x11::ProcessExe(0), "");
  EXPECT_EQ(platform::x11::ProcessExe(-5), "");
  // 2147483632, far above the highest pid Linux hands out, so no such process can exist.
  EXPECT_EQ(platform::x11::ProcessExe(0x7FFFFFF0), "");
}

TEST(X11ListWindows, WindowManagerRules) {
  auto d = StartDesk(true);
  ASSERT_TRUE(d);
  const std::uint32_t editor = d->Spawn({"--title", "Editor", "--geometry", "300x200+100+80"});
  ASSERT_NE(editor, 0u);
  // No title but an owner: it stays in the list as a popup, while the window below with neither is
  // left out.
  const std::uint32_t popup = d->Spawn({"--transient-for", std::to_string(editor)});
  const std::uint32_t iconic = d->Spawn({"--title", "Sleeper", "--iconic"});
  const std::uint32_t chinese = d->Spawn({"--title", "终端 — é"});
  struct Left {
    std::vector<std::string> args;
    const char* why;
  };
  // All but one of these have a title, so for them it is the type, the pid or the size that leaves
  // them out. "Mine" claims the pid of this test process, which is also the one running the
  // source.
  const std::vector<Left> left = {
      {{"--title", "Dock", "--type", "dock"}, "dock"},
      {{"--title", "Tools", "--type", "utility"}, "utility"},
      {{"--title", "Bar", "--type", "toolbar"}, "toolbar"},
      {{"--title", "Splash", "--type", "splash"}, "splash"},
      {{"--title", "Note", "--type", "notification"}, "notification"},
      {{"--title", "Menu", "--type", "menu"}, "menu"},
      {{}, "no title and no owner"},
      {{"--title", "Mine", "--pid", std::to_string(::getpid())}, "this process's"},
      {{"--title", "Tiny", "--geometry", "1x1+5+5"}, "smaller than 2x2"},
  };
  std::vector<std::uint32_t> leftIds;
  // A spawn that fails puts 0 here, which the Candidate check below then reports.
  for (const auto& l : left) leftIds.push_back(d->Spawn(l.args));

  // The window manager lists them all as it manages them; the rules leave
  // some out.
  ASSERT_TRUE(WaitUntil([&] {
    auto l = d->List();
    return std::ranges::count_if(l, [&](const WindowInfo& w) {
             return w.window_id == editor || w.window_id == popup || w.window_id == iconic ||
                    w.window_id == chinese;
           }) == 4;
  }));
  auto list = d->List();
  for (std::size_t i = 0; i < left.size(); ++i) {
    // In the window manager's list, so left out by the rules, not missing.
    EXPECT_TRUE(d->Candidate(leftIds[i])) << left[i].why;
    EXPECT_FALSE(std::ranges::any_of(list, [&](auto& w) { return w.window_id == leftIds[i]; }))
        << left[i].why;
  }

  auto e = d->Find(editor);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->title, "Editor");
  EXPECT_EQ(e->app_path, kProgram);
  EXPECT_EQ(e->app_name, "corvane_test_window");
  // The editor was spawned first, hence index 0.
  EXPECT_EQ(e->pid, d->windows[0]->pid());
  EXPECT_FALSE(e->is_popup);
  EXPECT_FALSE(e->minimized);
  // The bounds hold the frame the window manager drew around it.
  auto extents = d->conn->GetCardinals(editor, d->conn->atom(Atom::NET_FRAME_EXTENTS));
  ASSERT_TRUE(extents);
  ASSERT_EQ(extents->size(), 4u);
  // The order is left, right, top, bottom. With extents of 1, 1, 20 and 1, for example, the
  // 300x200 client area gives bounds of 302x221.
  const auto& f = *extents;
  EXPECT_GT(f[2], 0u) << "openbox draws a title bar";
  EXPECT_EQ(e->bounds.width, 300 + f[0] + f[1]);
  EXPECT_EQ(e->bounds.height, 200 + f[2] + f[3]);
  // Gives the client area's corner in root coordinates; the frame begins f[0] to the left of it
  // and f[2] above.
  auto origin =
      platform::x11::Reply(*d->conn, xcb_translate_coordinates_reply,
                           xcb_translate_coordinates(d->conn->raw(), editor, d->conn->root(), 0, 0),
                           "TranslateCoordinates");
  ASSERT_TRUE(origin);
  // The cast keeps the subtraction signed: an int less a uint32_t would wrap around for a frame
  // that starts left of the screen.
  EXPECT_EQ(e->bounds.x, (*origin)->dst_x - static_cast<double>(f[0]));
  EXPECT_EQ(e->bounds.y, (*origin)->dst_y - static_cast<double>(f[2]));

  auto p = d->Find(popup);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->is_popup);
  EXPECT_EQ(p->title, "");
  EXPECT_EQ(p->app_name, "corvane_test_window");

  auto s = d->Find(iconic);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->minimized);
  EXPECT_FALSE(s->focused);

  auto zh = d->Find(chinese);
  ASSERT_TRUE(zh);
  EXPECT_EQ(zh->title, "终端 — é");
}

TEST(X11ListWindows, TopmostFirstAndTheActiveWindowIsFocused) {
  auto d = StartDesk(true);
  ASSERT_TRUE(d);
  const std::uint32_t a = d->Spawn({"--title", "A"});
  const std::uint32_t b = d->Spawn({"--title", "B"});
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  // Keeps only the two windows of this test, in listed order, so that the comparison is about
  // stacking alone.
  auto order = [&] {
    std::vector<std::uint32_t> ids;
    for (auto& w : d->List()) {
      if (w.window_id == a || w.window_id == b) ids.push_back(w.window_id);
    }
    return ids;
  };
  // Counting as well as matching catches a second window that is wrongly marked focused.
  auto focusedOnly = [&](std::uint32_t id) {
    auto l = d->List();
    return std::ranges::count_if(l, [](auto& w) { return w.focused; }) == 1 &&
           std::ranges::any_of(l, [&](auto& w) { return w.window_id == id && w.focused; });
  };
  // The window opened last lies on top, so b comes before a.
  ASSERT_TRUE(WaitUntil([&] { return order() == std::vector<std::uint32_t>{b, a}; }));
  Activate(*d->conn, a);
  // Activation raises the window as well as focusing it, which turns the order round.
  ASSERT_TRUE(WaitUntil([&] { return order() == std::vector<std::uint32_t>{a, b}; }));
  EXPECT_TRUE(WaitUntil([&] { return focusedOnly(a); }));
  Activate(*d->conn, b);
  EXPECT_TRUE(WaitUntil([&] { return focusedOnly(b) && order() == std::vector{b, a}; }));
}

TEST(X11ListWindows, WithoutAWindowManager) {
  auto d = StartDesk(false);
  ASSERT_TRUE(d);
  // Without a window manager nobody sets WM_STATE: the windows that set it
  // themselves are the clients.
  const std::uint32_t plain =
      d->Spawn({"--wm-name", "Caf\xe9", "--wm-state", "normal", "--geometry", "220x130+40+60"});
  const std::uint32_t second = d->Spawn({"--title", "Second", "--wm-state", "normal"});
  // Mapped and titled, but without WM_STATE, so it does not count as a client.
  const std::uint32_t bare = d->Spawn({"--title", "No state"});
  const std::uint32_t unmapped =
      d->Spawn({"--title", "Hidden", "--wm-state", "normal", "--no-map"});
  ASSERT_NE(plain, 0u);

  auto list = d->List();
  std::vector<std::uint32_t> ids;
  for (auto& w : list) ids.push_back(w.window_id);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{second, plain}));  // topmost first
  EXPECT_EQ(std::ranges::count(ids, bare), 0);
  EXPECT_EQ(std::ranges::count(ids, unmapped), 0);

  auto p = d->Find(plain);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->title, "Café");  // WM_NAME in Latin-1, as UTF-8
  // Nobody draws a frame here, so the bounds are exactly the geometry asked for, 220x130+40+60.
  EXPECT_EQ(p->bounds, (protocol::Rect{.x = 40, .y = 60, .width = 220, .height = 130}));
  EXPECT_FALSE(p->focused);

  // The input focus stands for the active window.
  xcb_set_input_focus(d->conn->raw(), XCB_INPUT_FOCUS_POINTER_ROOT, plain, XCB_CURRENT_TIME);
  // xcb only queues the request. Without the flush it could stay in this connection's buffer while
  // the source polls over the other one.
  d->conn->Flush();
  EXPECT_TRUE(WaitUntil([&] {
    auto w = d->Find(plain);
    return w && w->focused;
  }));
}

// The window manager's lists as a window manager would write them, so that
// the test decides what they hold.
void SetList(XConnection& c, Atom list, const std::vector<std::uint32_t>& ids) {
  // With no ids the property is still written, with length zero, which differs from deleting it.
  // The last check of the next test relies on that.
  xcb_change_property(c.raw(), XCB_PROP_MODE_REPLACE, c.root(), c.atom(list), XCB_ATOM_WINDOW, 32,
                      static_cast<std::uint32_t>(ids.size()), ids.data());
  c.Flush();
}

TEST(X11ListWindows, TheWindowManagersListsAsTheyStand) {
  auto d = StartDesk(false);
  ASSERT_TRUE(d);
  // None of these windows sets WM_STATE, so what gets listed depends on the root's lists that the
  // test writes.
  const std::uint32_t a = d->Spawn({"--title", "A"});
  const std::uint32_t b = d->Spawn({"--title", "B"});
  // Owned by the root: a group's transient, not a popup of a window.
  const std::uint32_t rootOwned = d->Spawn({"--transient-for", std::to_string(d->conn->root())});
  ASSERT_NE(a, 0u);
  ASSERT_NE(rootOwned, 0u);
  auto ids = [&] {
    std::vector<std::uint32_t> v;
    for (auto& w : d->List()) v.push_back(w.window_id);
    return v;
  };
  struct Case {
    const char* name;
    std::vector<std::uint32_t> stacking;  // empty: not set
    std::vector<std::uint32_t> clients;   // empty: not set
    std::vector<std::uint32_t> want;
  };
  const std::uint32_t gone = 0x1fffff0;  // no such window: gone before it was asked about
  // The lists run bottom to top and come out reversed: {a, gone, b} turns into b, gone, a, and
  // dropping the missing window leaves {b, a}. In the last case rootOwned has no title and does
  // not pass as a popup, so the rule for windows with neither title nor owner removes it.
  const std::vector<Case> cases = {
      {"bottom to top, listed topmost first", {a, b}, {}, {b, a}},
      {"restacked", {b, a}, {}, {a, b}},
      {"a window that has gone is skipped", {a, gone, b}, {}, {b, a}},
      {"the stacking list before the client list", {b, a}, {a, b}, {a, b}},
      {"the client list alone", {}, {b, a}, {a, b}},
      {"an owner that is the root makes no popup", {a, rootOwned}, {}, {a}},
  };
  for (const auto& c : cases) {
    // Both lists are cleared first, because an empty vector in a case means "not set" and a list
    // left from the case before would still be read.
    xcb_delete_property(d->conn->raw(), d->conn->root(),
                        d->conn->atom(Atom::NET_CLIENT_LIST_STACKING));
    xcb_delete_property(d->conn->raw(), d->conn->root(), d->conn->atom(Atom::NET_CLIENT_LIST));
    if (!c.stacking.empty()) SetList(*d->conn, Atom::NET_CLIENT_LIST_STACKING, c.stacking);
    if (!c.clients.empty()) SetList(*d->conn, Atom::NET_CLIENT_LIST, c.clients);
    // The property writes and the listing go over two connections: a round
    // trip on ours makes sure the server has them first.
    d->conn->GetProperty(d->conn->root(), d->conn->atom(Atom::NET_CLIENT_LIST));
    EXPECT_EQ(ids(), c.want) << c.name;
  }
  // An empty list that is set means no windows, not "no window manager".
  SetList(*d->conn, Atom::NET_CLIENT_LIST_STACKING, {});
  d->conn->GetProperty(d->conn->root(), d->conn->atom(Atom::NET_CLIENT_LIST));
  EXPECT_TRUE(ids().empty());
}

TEST(X11ListWindows, VanishedDisplayIsAnErrorAndComesBack) {
  auto d = StartDesk(false);
  ASSERT_TRUE(d);
  // A listing that works first, so that the later failure can be put down to the stopped server.
  ASSERT_TRUE(d->source->ListWindows());
  // The windows and the test's own connection are let go before the server they depend on.
  d->windows.clear();
  d->conn.reset();
  d->x->Stop();
  // Asks the source directly, since Desk::List would record the expected error as a test failure.
  auto gone = d->source->ListWindows();
  ASSERT_FALSE(gone);
  ASSERT_TRUE(d->x->Restart());
  std::uint32_t w = d->Spawn({"--title", "Back", "--wm-state", "normal"});
  ASSERT_NE(w, 0u);
  // The display reopens on its own (at most every half second).
  EXPECT_TRUE(WaitUntil([&] {
    // The same source object has to find the new server. Errors until then only mean "not yet", so
    // the wait goes on past them.
    auto l = d->source->ListWindows();
    return l && l->size() == 1 && (*l)[0].window_id == w;
  }));
}

}  // namespace
}  // namespace corvane::testing
