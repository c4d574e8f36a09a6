// X11Input on a private Xvfb, with and without a window manager: the events
// reach a real window (corvane_input_probe) where the client pointed, with
// the buttons, wheel clicks, keys, modifiers and text it asked for.
#include "platform/x11/input_x11.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "platform/x11/arrange_x11.h"
#include "platform/x11/x_request.h"
#include "x11/input_probe.h"
#include "x11/suite_server.h"
#include "x11/xvfb.h"

namespace corvane::testing {
namespace {

using platform::x11::KeysymForCodepoint;
using platform::x11::KeysymForName;
using platform::x11::X11Arranger;
using platform::x11::X11Input;
using platform::x11::XConnection;
using protocol::InputEvent;
using ::testing::HasSubstr;

constexpr unsigned kShiftMask = 1, kControlMask = 4, kMod1Mask = 8;

// ---- the tables and the wheel's carry, without a server ----

TEST(InputTables, KeyNamesGiveTheirKeysyms) {
  struct Case {
    const char* name;
    std::uint32_t keysym;
  } cases[] = {
      {"enter", 0xff0d},
      {"Return", 0xff0d},
      {" ", 0x20},
      {"space", 0x20},
      {"tab", 0xff09},
      {"Esc", 0xff1b},
      {"backspace", 0xff08},
      {"forwardDelete", 0xffff},
      {"ArrowUp", 0xff52},
      {"down", 0xff54},
      {"left", 0xff51},
      {"arrowright", 0xff53},
      {"home", 0xff50},
      {"end", 0xff57},
      {"pageup", 0xff55},
      {"PageDown", 0xff56},
      {"minus", '-'},
      {"equal", '='},
      {"comma", ','},
      {"period", '.'},
      {"slash", '/'},
      {"semicolon", ';'},
      {"quote", '\''},
      {"grave", '`'},
      {"backquote", '`'},
      {"backslash", '\\'},
      {"bracketleft", '['},
      {"bracketright", ']'},
      {"f1", 0xffbe},
      {"F12", 0xffc9},
      {"f24", 0xffd5},
      {"f01", 0xffbe},
      {"Q", 'q'},
      {"z", 'z'},
      {"7", '7'},
      {";", ';'},
      {"f", 'f'},
      {"f0", 0},
      {"f25", 0},
      {"f+1", 0},
      {"f1x", 0},
      {"é", 0},
      {"!", 0},
      {"", 0},
      {"enterx", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(KeysymForName(c.name), c.keysym) << c.name;
}

TEST(InputTables, CharactersBecomeLatin1OrUnicodeKeysyms) {
  EXPECT_EQ(KeysymForCodepoint(U'a'), 0x61u);
  EXPECT_EQ(KeysymForCodepoint(U'é'), 0xe9u);
  EXPECT_EQ(KeysymForCodepoint(U'中'), 0x01004e2du);
  EXPECT_EQ(KeysymForCodepoint(U'\u0100'), 0x01000100u);
  EXPECT_EQ(KeysymForCodepoint(U'\U0001F600'), 0x0101f600u);
}

// ---- on a real server ----

// One server per mode for the whole suite.
Xvfb& server(bool windowManager) {
  static std::unique_ptr<Xvfb> servers[2];
  return SuiteServer(servers, windowManager);
}

struct Placement {
  int clientX = 0, clientY = 0;  // the probe window's origin on the root
  protocol::Rect outer;          // its rectangle with the frame
};

Placement placement(XConnection& c, std::uint32_t w) {
  using platform::x11::Reply;
  auto tr = Reply(c, xcb_translate_coordinates_reply,
                  xcb_translate_coordinates(c.raw(), w, c.root(), 0, 0), "Translate");
  auto geo = Reply(c, xcb_get_geometry_reply, xcb_get_geometry(c.raw(), w), "GetGeometry");
  EXPECT_TRUE(tr && geo);
  if (!tr || !geo) return {};
  auto ext = c.GetCardinals(w, c.atom(platform::x11::Atom::NET_FRAME_EXTENTS));
  std::vector<std::uint32_t> e = ext && ext->size() == 4 ? *ext : std::vector<std::uint32_t>(4, 0);
  Placement p;
  p.clientX = (*tr)->dst_x;
  p.clientY = (*tr)->dst_y;
  p.outer = {double(p.clientX) - e[0], double(p.clientY) - e[2],
             double((*geo)->width) + e[0] + e[1], double((*geo)->height) + e[2] + e[3]};
  return p;
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}

class InputOnX : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    display_ = server(GetParam()).display();
    auto c = XConnection::Open(display_);
    ASSERT_TRUE(c) << c.error().text;
    conn_ = *c;
    auto p = InputProbe::Spawn(display_, {});
    ASSERT_TRUE(p) << p.error().text;
    probe_ = std::move(*p);
    arranger_ = std::make_unique<X11Arranger>(display_);
    input_ = std::make_unique<X11Input>(display_, arranger_.get());
    place_ = placement(*conn_, probe_->id());
  }

  InputEvent at(std::string kind, double rx, double ry) {
    InputEvent ev;
    ev.window_id = probe_->id();
    ev.kind = std::move(kind);
    ev.rx = rx;
    ev.ry = ry;
    return ev;
  }
  void inject(const InputEvent& ev) {
    auto r = input_->InjectInput(ev);
    ASSERT_TRUE(r) << ev.kind << ": " << r.error().text;
  }
  // Where the probe sees a point given relative to its outer rectangle.
  std::pair<int, int> expected(double rx, double ry) const {
    int ox =
        static_cast<int>(std::min(std::trunc(place_.outer.width * rx), place_.outer.width - 1));
    int oy =
        static_cast<int>(std::min(std::trunc(place_.outer.height * ry), place_.outer.height - 1));
    return {int(place_.outer.x) + ox - place_.clientX, int(place_.outer.y) + oy - place_.clientY};
  }
  // A move to a point no other step uses; the probe's report of it marks
  // that everything sent before it has been seen.
  std::vector<std::string> upToMarker() {
    static int n = 0;
    double r = 0.3 + 0.001 * (++n % 100);
    inject(at("mouse_move", r, r));
    auto [x, y] = expected(r, r);
    char want[64];
    std::snprintf(want, sizeof want, "motion %d %d ", x, y);
    auto line = probe_->WaitFor(want);
    EXPECT_TRUE(line) << "marker " << want;
    return probe_->skipped();
  }
  // Modifier keys show up as key presses of their own.
  static bool isModifierKey(const std::string& line) {
    unsigned sym = 0;
    return std::sscanf(line.c_str(), "key %x", &sym) == 1 && sym >= 0xffe1 && sym <= 0xffee;
  }
  std::optional<std::string> nonModifierKey() {
    for (;;) {
      auto key = probe_->WaitFor("key ");
      if (!key || !isModifierKey(*key)) return key;
    }
  }
  std::vector<std::string> typedText() {
    std::vector<std::string> text;
    for (const auto& l : upToMarker()) {
      auto f = fields(l);
      if (f.size() == 4 && f[0] == "key") text.push_back(f[3]);
    }
    return text;
  }

  std::string display_;
  std::shared_ptr<XConnection> conn_;
  std::unique_ptr<InputProbe> probe_;
  std::unique_ptr<X11Arranger> arranger_;
  std::unique_ptr<X11Input> input_;
  Placement place_;
};

TEST_P(InputOnX, ThePointerGoesWhereTheClientPoints) {
  struct Case {
    double rx, ry;
  } cases[] = {{0.5, 0.5}, {0.9, 0.8}, {0.6, 0.9}, {0.05, 0.2}};
  for (const auto& c : cases) {
    inject(at("mouse_move", c.rx, c.ry));
    auto [x, y] = expected(c.rx, c.ry);
    char want[64];
    std::snprintf(want, sizeof want, "motion %d %d ", x, y);
    EXPECT_TRUE(probe_->WaitFor(want)) << want;
  }
}

TEST_P(InputOnX, ButtonsPressAndReleaseWithModifiersHeld) {
  struct Case {
    std::int64_t button;
    unsigned xButton;
    std::vector<std::string> modifiers;
    unsigned state;
  } cases[] = {
      {0, 1, {}, 0},
      {1, 3, {"shift"}, kShiftMask},
      {2, 2, {"Ctrl", "alt", "control"}, kControlMask | kMod1Mask},
      {0, 1, {"cmd", "hyper"}, kControlMask},
  };
  for (const auto& c : cases) {
    auto down = at("mouse_down", 0.5, 0.5);
    down.button = c.button;
    down.modifiers = c.modifiers;
    inject(down);
    auto up = at("mouse_up", 0.5, 0.5);
    up.button = c.button;
    inject(up);
    auto [x, y] = expected(0.5, 0.5);
    auto press = probe_->WaitFor("press ");
    ASSERT_TRUE(press);
    unsigned b = 0, state = 0;
    int px = 0, py = 0;
    ASSERT_EQ(std::sscanf(press->c_str(), "press %u %d %d %x", &b, &px, &py, &state), 4);
    EXPECT_EQ(b, c.xButton);
    EXPECT_EQ(std::pair(px, py), std::pair(x, y));
    EXPECT_EQ(state & (kShiftMask | kControlMask | kMod1Mask), c.state) << *press;
    auto release = probe_->WaitFor("release ");
    ASSERT_TRUE(release);
    ASSERT_EQ(std::sscanf(release->c_str(), "release %u %d %d %x", &b, &px, &py, &state), 4);
    EXPECT_EQ(b, c.xButton);
    // The modifiers were let go after the press.
    EXPECT_EQ(state & (kShiftMask | kControlMask | kMod1Mask), 0u) << *release;
  }
}

TEST_P(InputOnX, WheelNotchesAreClicksOfTheWheelButtons) {
  struct Case {
    double dx, dy;
    std::vector<unsigned> buttons;
  } cases[] = {
      // In order: the carry stays from one event to the next.
      {0, 100, {4, 4}},                                // carry 20
      {0, -60, {5}},                                   // -40: one notch down, carry 0
      {0, -12, {5}},                                   // at least 10 with no carry: one notch
      {40, 0, {6}},     {-80, 0, {7, 7}}, {0, 5, {}},  // carry 5
      {0, 1e9, {}},
  };
  for (const auto& c : cases) {
    auto ev = at("mouse_scroll", 0.5, 0.5);
    ev.delta_x = c.dx;
    ev.delta_y = c.dy;
    inject(ev);
    std::vector<unsigned> got;
    for (const auto& l : upToMarker()) {
      unsigned b;
      if (std::sscanf(l.c_str(), "press %u", &b) == 1) got.push_back(b);
    }
    if (c.dy == 1e9) {
      // Capped, not a billion clicks; all of them upwards.
      EXPECT_GT(got.size(), 0u);
      EXPECT_LE(got.size(), 50u);
      for (unsigned b : got) EXPECT_EQ(b, 4u);
    } else {
      EXPECT_EQ(got, c.buttons) << c.dx << "," << c.dy;
    }
  }
}

TEST_P(InputOnX, KeysReachTheFocusedWindow) {
  struct Case {
    std::string kind;
    std::string key;
    std::uint16_t keyCode;
    std::vector<std::string> modifiers;
    unsigned keysym;
    unsigned state;
  } cases[] = {
      {"key_shortcut", "Q", 0, {"cmd"}, 'q', kControlMask},
      {"key_shortcut", "", 36, {}, 0xff0d, 0},
      {"key_shortcut", "", 0, {}, 'a', 0},
      {"key_shortcut", "f5", 0, {}, 0xffc2, 0},
      {"key_shortcut", "pageup", 0, {"shift", "alt"}, 0xff55, kShiftMask | kMod1Mask},
      {"key_down", "z", 0, {"ctrl"}, 'z', kControlMask},
  };
  for (const auto& c : cases) {
    auto ev = at(c.kind, 0, 0);
    ev.key = c.key;
    ev.key_code = c.keyCode;
    ev.modifiers = c.modifiers;
    inject(ev);
    auto key = nonModifierKey();
    ASSERT_TRUE(key) << c.key;
    unsigned sym = 0, state = 0;
    ASSERT_EQ(std::sscanf(key->c_str(), "key %x %x", &sym, &state), 2);
    // The probe reads the keysym with the shift state applied.
    if (state & kShiftMask && c.keysym >= 'a' && c.keysym <= 'z') sym = sym - 'A' + 'a';
    EXPECT_EQ(sym, c.keysym) << c.key << " " << *key;
    EXPECT_EQ(state & (kShiftMask | kControlMask | kMod1Mask), c.state) << *key;
  }
  // The key held down above goes up with its modifier after it.
  auto up = at("key_up", 0, 0);
  up.key = "z";
  up.modifiers = {"ctrl"};
  inject(up);
  ASSERT_TRUE(probe_->WaitFor("keyup 7a "));
  inject(at("mouse_move", 0.2, 0.2));
  auto motion = probe_->WaitFor("motion ");
  ASSERT_TRUE(motion);
  unsigned state = 0;
  ASSERT_EQ(std::sscanf(motion->c_str(), "motion %*d %*d %x", &state), 1);
  EXPECT_EQ(state & kControlMask, 0u) << "Control still held: " << *motion;
}

TEST_P(InputOnX, TextWithoutKeysIsTypedOnBoundKeycodes) {
  struct Case {
    std::string text;
    std::vector<std::string> typed;
  } cases[] = {
      {"é中", {"é", "中"}},
      {"aB!", {"a", "B", "!"}},
      {"ß€😀", {"ß", "€", "😀"}},
      {"中中é", {"中", "中", "é"}},
  };
  for (const auto& c : cases) {
    auto ev = at("ime_text", 0, 0);
    ev.text = c.text;
    inject(ev);
    EXPECT_EQ(typedText(), c.typed) << c.text;
  }
}

// More characters without a key than there are spare keycodes: the
// keycodes are bound again for the later ones, and every character still
// arrives as itself.
TEST_P(InputOnX, TextLongerThanTheSpareKeycodesArrivesWhole) {
  std::string text;
  std::vector<std::string> typed;
  for (char32_t cp = 0x4e00; cp < 0x4e00 + 60; ++cp) {
    std::string ch = {char(0xe0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3f)),
                      char(0x80 | (cp & 0x3f))};
    text += ch;
    typed.push_back(ch);
  }
  auto ev = at("ime_text", 0, 0);
  ev.text = text;
  inject(ev);
  auto got = typedText();
  auto diff = std::mismatch(got.begin(), got.end(), typed.begin(), typed.end());
  EXPECT_TRUE(diff.first == got.end() && diff.second == typed.end())
      << "got " << got.size() << " of " << typed.size() << " characters, the first wrong at "
      << (diff.first - got.begin()) << ": " << (diff.first == got.end() ? "(none)" : *diff.first);
}

TEST_P(InputOnX, OneCharacterKeysWithoutAKeyAreTypedAsText) {
  auto ev = at("key_shortcut", 0, 0);
  ev.key = "é";
  inject(ev);
  EXPECT_EQ(typedText(), std::vector<std::string>{"é"});
}

TEST_P(InputOnX, SubmittingAfterTextPressesEnter) {
  struct Case {
    std::string submit;
    bool enter;
    unsigned state;
  } cases[] = {{"enter", true, 0}, {"cmd_enter", true, kControlMask}, {"send", false, 0}};
  for (const auto& c : cases) {
    auto ev = at("ime_text", 0, 0);
    ev.text = "x";
    ev.submit = c.submit;
    inject(ev);
    std::vector<std::string> keys;
    for (const auto& l : upToMarker()) {
      if (l.rfind("key ", 0) == 0 && !isModifierKey(l)) keys.push_back(l);
    }
    ASSERT_EQ(keys.size(), c.enter ? 2u : 1u) << c.submit;
    EXPECT_THAT(keys[0], HasSubstr(" x")) << c.submit;
    if (c.enter) {
      unsigned sym = 0, state = 0;
      ASSERT_EQ(std::sscanf(keys[1].c_str(), "key %x %x", &sym, &state), 2);
      EXPECT_EQ(sym, 0xff0du);
      EXPECT_EQ(state & kControlMask, c.state) << c.submit;
    }
  }
}

TEST_P(InputOnX, BadEventsAreErrorsAndInjectNothing) {
  struct Case {
    std::string kind;
    std::string key;
    std::uint16_t keyCode;
    std::vector<std::string> modifiers;
    std::string error;
  } cases[] = {
      {"key_shortcut", "", 10, {}, "不认识的按键代码 10"},
      {"key_down", "é", 0, {"shift"}, "不认识的按键 \"é\""},
      {"key_down", "enterx", 0, {}, "不认识的按键 \"enterx\""},
      {"key_down", "a\"b", 0, {}, "不认识的按键 \"a\\\"b\""},
      {"tap", "", 0, {}, "不支持的输入类型 \"tap\""},
  };
  for (const auto& c : cases) {
    auto ev = at(c.kind, 0.5, 0.5);
    ev.key = c.key;
    ev.key_code = c.keyCode;
    ev.modifiers = c.modifiers;
    auto r = input_->InjectInput(ev);
    ASSERT_FALSE(r) << c.kind << " " << c.key;
    EXPECT_EQ(r.error().text, c.error);
  }
  // A text past the bound types nothing at all, not its first part.
  auto tooLong = at("ime_text", 0.5, 0.5);
  tooLong.text = std::string(4097, 'a');
  auto r = input_->InjectInput(tooLong);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "text too long to type: 4097 characters, at most 4096");
  for (const auto& l : upToMarker()) EXPECT_EQ(l.rfind("key", 0), std::string::npos) << l;
}

TEST_P(InputOnX, AnEventForAWindowThatHasGoneIsAnError) {
  std::uint32_t gone = probe_->id();
  probe_->Close();
  ASSERT_TRUE(WaitUntil([&] { return !platform::x11::OuterRect(*conn_, gone).has_value(); }));
  for (std::string kind : {"mouse_move", "mouse_down", "key_shortcut", "ime_text", "tap"}) {
    InputEvent ev;
    ev.window_id = gone;
    ev.kind = kind;
    ev.key = "a";
    ev.text = "a";
    auto r = input_->InjectInput(ev);
    ASSERT_FALSE(r) << kind;
    EXPECT_EQ(r.error().text, platform::x11::WindowGoneText(gone));
  }
  // The injector still works for the rest of the screen.
  InputEvent whole;
  whole.kind = "mouse_move";
  whole.rx = 0.5;
  EXPECT_TRUE(input_->InjectInput(whole));
}

TEST_P(InputOnX, TheWholeScreenIsTheTargetOfDisplayIDs) {
  for (std::uint32_t id : {0u, 0x80000001u, 0x80000063u}) {
    InputEvent ev;
    ev.window_id = id;
    ev.kind = "mouse_move";
    // A point inside the probe, given relative to the 1600x1200 screen.
    int sx = place_.clientX + 10, sy = place_.clientY + 20;
    ev.rx = (sx + 0.5) / 1600.0;
    ev.ry = (sy + 0.5) / 1200.0;
    inject(ev);
    EXPECT_TRUE(probe_->WaitFor("motion 10 20 ")) << std::hex << id;
  }
}

// Keycodes bound for text are given back empty when the injector goes.
TEST_P(InputOnX, BoundKeycodesAreUndoneWhenTheInjectorGoes) {
  auto ev = at("ime_text", 0, 0);
  ev.text = "ŵ";  // U+0175: on no key of the default map
  inject(ev);
  EXPECT_EQ(typedText(), std::vector<std::string>{"ŵ"});
  auto holds = [&](std::uint32_t keysym) {
    using platform::x11::Reply;
    const xcb_setup_t* setup = xcb_get_setup(conn_->raw());
    auto r = Reply(*conn_, xcb_get_keyboard_mapping_reply,
                   xcb_get_keyboard_mapping(conn_->raw(), setup->min_keycode,
                                            setup->max_keycode - setup->min_keycode + 1),
                   "GetKeyboardMapping");
    if (!r) return false;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r->get());
    int n = xcb_get_keyboard_mapping_keysyms_length(r->get());
    return std::find(syms, syms + n, keysym) != syms + n;
  };
  EXPECT_TRUE(holds(KeysymForCodepoint(U'ŵ')));
  input_.reset();
  EXPECT_FALSE(holds(KeysymForCodepoint(U'ŵ')));
}

INSTANTIATE_TEST_SUITE_P(WindowManager, InputOnX, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "openbox" : "bare"; });

}  // namespace
}  // namespace corvane::testing

namespace corvane::testing {
namespace {

// A server that goes away fails the events meanwhile; once it is back the
// injector types again, on a keyboard map read from the new server (the
// old one's bound keycodes mean nothing there).
TEST(InputReconnect, TheInjectorWorksAgainWhenTheServerIsBack) {
  auto x = Xvfb::Start({.screen = "1600x1200x24"});
  ASSERT_TRUE(x) << x.error().text;
  X11Arranger arranger((*x)->display());
  X11Input input((*x)->display(), &arranger);
  auto typeInto = [&](InputProbe& p, const std::string& text) {
    InputEvent ev;
    ev.window_id = p.id();
    ev.kind = "ime_text";
    ev.text = text;
    auto r = input.InjectInput(ev);
    EXPECT_TRUE(r) << (r ? "" : r.error().text);
    auto key = p.WaitFor("key ");
    return key ? fields(*key).back() : std::string();
  };
  {
    auto p = InputProbe::Spawn((*x)->display(), {});
    ASSERT_TRUE(p) << p.error().text;
    EXPECT_EQ(typeInto(**p, "ŵ"), "ŵ");
  }
  ASSERT_TRUE((*x)->Restart());
  InputEvent move;
  move.kind = "mouse_move";
  ASSERT_TRUE(WaitUntil([&] { return input.InjectInput(move).has_value(); }));
  auto p = InputProbe::Spawn((*x)->display(), {});
  ASSERT_TRUE(p) << p.error().text;
  EXPECT_EQ(typeInto(**p, "ŵ"), "ŵ");
}

}  // namespace
}  // namespace corvane::testing
