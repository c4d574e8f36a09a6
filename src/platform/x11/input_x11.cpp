#include "platform/x11/input_x11.h"

#include <fmt/format.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/display_lister.h"
#include "platform/x11/arrange_x11.h"
#include "platform/x11/x_request.h"
#include "util/utf8.h"

namespace corvane::platform::x11 {
namespace {

// Keysyms of the keys that have names (X11/keysymdef.h).
constexpr std::uint32_t kXkReturn = 0xff0d;
constexpr std::uint32_t kXkTab = 0xff09;
constexpr std::uint32_t kXkEscape = 0xff1b;
constexpr std::uint32_t kXkBackSpace = 0xff08;
constexpr std::uint32_t kXkDelete = 0xffff;
constexpr std::uint32_t kXkHome = 0xff50;
constexpr std::uint32_t kXkLeft = 0xff51;
constexpr std::uint32_t kXkUp = 0xff52;
constexpr std::uint32_t kXkRight = 0xff53;
constexpr std::uint32_t kXkDown = 0xff54;
constexpr std::uint32_t kXkPrior = 0xff55;
constexpr std::uint32_t kXkNext = 0xff56;
constexpr std::uint32_t kXkEnd = 0xff57;
constexpr std::uint32_t kXkF1 = 0xffbe;
constexpr std::uint32_t kXkShiftL = 0xffe1;
constexpr std::uint32_t kXkShiftR = 0xffe2;
constexpr std::uint32_t kXkControlL = 0xffe3;
constexpr std::uint32_t kXkControlR = 0xffe4;
constexpr std::uint32_t kXkAltL = 0xffe9;
constexpr std::uint32_t kXkAltR = 0xffea;
constexpr std::uint32_t kXkMetaL = 0xffe7;
constexpr std::uint32_t kXkSuperL = 0xffeb;
constexpr std::uint32_t kXkSuperR = 0xffec;

constexpr std::uint32_t kAllDisplaysID = 0x80000063;
// At most this many wheel clicks per axis and event: a huge delta must not
// turn into millions of button presses.
constexpr int kMaxNotchesPerEvent = 50;
// How long a spare keycode keeps its binding after a press on it before it
// may be bound to another character: a client reads the changed keyboard
// map only when it gets to the press, and a busy one (or a busy server: a
// window manager grabs its keys again after every change) takes that long.
constexpr auto kRebindPause = std::chrono::milliseconds(100);
// The longest text typed as one event, in characters.
constexpr std::size_t kMaxTypedChars = 4096;
// Enter after ime_text waits this long, so the text lands first.
constexpr auto kSubmitPause = std::chrono::milliseconds(15);

constexpr std::uint8_t kButtonWheelUp = 4;
constexpr std::uint8_t kButtonWheelDown = 5;
constexpr std::uint8_t kButtonWheelLeft = 6;
constexpr std::uint8_t kButtonWheelRight = 7;

struct NamedKey {
  std::string_view name;
  std::uint32_t keysym;
};
constexpr auto kNamedKeys = std::to_array<NamedKey>({
    {" ", ' '},
    {"space", ' '},
    {"enter", kXkReturn},
    {"return", kXkReturn},
    {"tab", kXkTab},
    {"esc", kXkEscape},
    {"escape", kXkEscape},
    {"backspace", kXkBackSpace},
    {"delete", kXkDelete},
    {"forwarddelete", kXkDelete},
    {"up", kXkUp},
    {"arrowup", kXkUp},
    {"down", kXkDown},
    {"arrowdown", kXkDown},
    {"left", kXkLeft},
    {"arrowleft", kXkLeft},
    {"right", kXkRight},
    {"arrowright", kXkRight},
    {"home", kXkHome},
    {"end", kXkEnd},
    {"pageup", kXkPrior},
    {"pagedown", kXkNext},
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
});

constexpr std::string_view kPunctuation = ";=,-./`[\\]'";

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

// The code points of UTF-8 text; an invalid byte is U+FFFD.
std::vector<char32_t> codepoints(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const util::Utf8Char d = util::DecodeUtf8(s, i);
    out.push_back(d.cp);  // U+FFFD for an invalid byte
    i += d.len;
  }
  return out;
}

// A quoted text as the client's own logs show it: double quotes, with
// backslash escapes for quotes, backslashes, control and invalid bytes.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const util::Utf8Char d = util::DecodeUtf8(s, i);
    if (!d.valid()) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
    } else if (d.cp == '"' || d.cp == '\\') {
      out += '\\';
      out += static_cast<char>(d.cp);
    } else if (d.cp == '\n') {
      out += "\\n";
    } else if (d.cp == '\t') {
      out += "\\t";
    } else if (d.cp == '\r') {
      out += "\\r";
    } else if (d.cp < 0x20 || d.cp == 0x7f) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(d.cp));
    } else {
      out.append(s.substr(i, d.len));
    }
    i += d.len;
  }
  return out + "\"";
}

double finiteOr0(double v) { return std::isfinite(v) ? v : 0; }

// The modifier keysyms of `names`, in their first order, without repeats;
// unknown names are left out.
std::vector<std::uint32_t> modifierKeysyms(const std::vector<std::string>& names) {
  std::vector<std::uint32_t> out;
  for (const auto& raw : names) {
    std::string n = lowerASCII(raw);
    std::uint32_t ks = 0;
    if (n == "shift") {
      ks = kXkShiftL;
    } else if (n == "ctrl" || n == "control" || n == "cmd" || n == "command") {
      ks = kXkControlL;
    } else if (n == "alt" || n == "opt" || n == "option") {
      ks = kXkAltL;
    } else if (n == "win" || n == "meta" || n == "super") {
      ks = kXkSuperL;
    }
    if (ks != 0 && std::find(out.begin(), out.end(), ks) == out.end()) out.push_back(ks);
  }
  return out;
}

// Another keysym that does the same job as a modifier, for keyboard maps
// without the left-hand key.
std::uint32_t modifierAlternative(std::uint32_t ks) {
  switch (ks) {
    case kXkShiftL:
      return kXkShiftR;
    case kXkControlL:
      return kXkControlR;
    case kXkAltL:
      return kXkMetaL;
    case kXkSuperL:
      return kXkSuperR;
    default:
      return 0;
  }
}

std::int16_t clampCoord(double v) {
  return static_cast<std::int16_t>(std::clamp(std::trunc(v), -32768.0, 32767.0));
}

}  // namespace

std::uint32_t KeysymForName(std::string_view rawName) {
  std::string name = lowerASCII(rawName);
  for (const auto& k : kNamedKeys) {
    if (k.name == name) return k.keysym;
  }
  if (name.size() >= 2 && name[0] == 'f') {
    std::string_view digits = std::string_view(name).substr(1);
    if (digits.size() <= 3 &&
        std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
      int n = 0;
      for (char ch : digits) n = n * 10 + (ch - '0');
      if (n >= 1 && n <= 24) return kXkF1 + static_cast<std::uint32_t>(n - 1);
    }
  }
  if (name.size() == 1) {
    char ch = name[0];
    if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
        kPunctuation.find(ch) != std::string_view::npos) {
      return static_cast<unsigned char>(ch);
    }
  }
  return 0;
}

std::uint32_t KeysymForCodepoint(char32_t cp) {
  if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff)) return cp;
  return 0x01000000u + static_cast<std::uint32_t>(cp);
}

// The keyboard map of one connection, with the spare keycodes this injector
// binds characters to.
struct Keymap {
  std::uint8_t minKeycode = 0;
  int perKeycode = 0;
  std::vector<std::uint32_t> keysyms;  // perKeycode per keycode from minKeycode
  // Keycodes free for binding: empty in the map when first seen, or bound
  // by us since. The keysym they hold now (0: none).
  std::vector<std::pair<std::uint8_t, std::uint32_t>> spare;
  std::size_t nextSpare = 0;
  bool stale = true;
  // When a key on a spare keycode was last pressed: its binding must stay
  // a while after that (see kRebindPause).
  std::chrono::steady_clock::time_point lastSparePress{};

  std::uint32_t at(std::uint8_t kc, int col) const {
    std::size_t i = std::size_t(kc - minKeycode) * perKeycode + col;
    return i < keysyms.size() ? keysyms[i] : 0;
  }
};

struct KeyTarget {
  std::uint8_t keycode = 0;
  bool shift = false;
};

struct X11Input::State {
  std::shared_ptr<XConnection> conn;  // the connection `keymap` belongs to
  Keymap keymap;
  double carryX = 0;  // wheel carries, for the injector's whole life
  double carryY = 0;
};

namespace {

// One injection: the connection and the injector's state, for one event.
class Injection {
 public:
  Injection(XConnection& c, Keymap& km) : c_(c), km_(km) {}

  // Handles the events that reached our connection: a keyboard map change
  // means the map is read again before the next key.
  void drainEvents() {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c_.raw())) {
      if ((ev->response_type & 0x7f) == XCB_MAPPING_NOTIFY) {
        auto* m = reinterpret_cast<xcb_mapping_notify_event_t*>(ev);
        if (m->request == XCB_MAPPING_KEYBOARD) km_.stale = true;
      }
      std::free(ev);
    }
  }

  Result<> loadKeymap() {
    if (!km_.stale) return {};
    const xcb_setup_t* setup = xcb_get_setup(c_.raw());
    std::uint8_t first = setup->min_keycode;
    std::uint8_t count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    auto r = Reply(c_, xcb_get_keyboard_mapping_reply,
                   xcb_get_keyboard_mapping(c_.raw(), first, count), "GetKeyboardMapping");
    if (!r) return std::unexpected(r.error());
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r->get());
    int n = xcb_get_keyboard_mapping_keysyms_length(r->get());
    std::vector<std::pair<std::uint8_t, std::uint32_t>> oldSpare = std::move(km_.spare);
    km_.minKeycode = first;
    km_.perKeycode = (*r)->keysyms_per_keycode;
    km_.keysyms.assign(syms, syms + n);
    km_.spare.clear();
    if (km_.perKeycode <= 0) return Fail("the X server sent an empty keyboard map");
    bool firstLoad = oldSpare.empty() && km_.nextSpare == 0;
    for (int i = 0; i < count; ++i) {
      auto kc = static_cast<std::uint8_t>(first + i);
      bool empty = true;
      for (int col = 0; col < km_.perKeycode; ++col) empty = empty && km_.at(kc, col) == 0;
      auto mine = std::find_if(oldSpare.begin(), oldSpare.end(),
                               [kc](const auto& s) { return s.first == kc; });
      if (mine != oldSpare.end()) {
        // Still ours only while it holds what we put there.
        if (empty) {
          km_.spare.emplace_back(kc, 0);
        } else if (km_.at(kc, 0) == mine->second) {
          km_.spare.emplace_back(kc, mine->second);
        }
      } else if (empty && firstLoad) {
        km_.spare.emplace_back(kc, 0);
      }
    }
    km_.nextSpare = km_.spare.empty() ? 0 : km_.nextSpare % km_.spare.size();
    km_.stale = false;
    return {};
  }

  // The key that gives `keysym` now: its unshifted level, else its shifted
  // one; nothing when the map has no such key.
  std::optional<KeyTarget> findKey(std::uint32_t keysym) const {
    if (km_.perKeycode <= 0) return std::nullopt;
    std::size_t keys = km_.keysyms.size() / km_.perKeycode;
    std::optional<KeyTarget> shifted;
    for (std::size_t i = 0; i < keys; ++i) {
      auto kc = static_cast<std::uint8_t>(km_.minKeycode + i);
      if (km_.at(kc, 0) == keysym) return KeyTarget{kc, false};
      if (km_.perKeycode > 1 && km_.at(kc, 1) == keysym && !shifted) shifted = KeyTarget{kc, true};
    }
    return shifted;
  }

  // Binds `keysym` to the next spare keycode not in `keep`; nothing when
  // every spare keycode is in it.
  std::optional<KeyTarget> bindSpare(std::uint32_t keysym, const std::vector<std::uint8_t>& keep) {
    for (std::size_t tried = 0; tried < km_.spare.size(); ++tried) {
      auto& slot = km_.spare[km_.nextSpare];
      km_.nextSpare = (km_.nextSpare + 1) % km_.spare.size();
      if (std::find(keep.begin(), keep.end(), slot.first) != keep.end()) continue;
      if (slot.second != 0) settleBeforeRebind();
      const std::array<xcb_keysym_t, 2> both{keysym, keysym};
      xcb_change_keyboard_mapping(c_.raw(), 1, slot.first, 2, both.data());
      // Our own table follows at once; the server's notice of the change
      // arrives later and only makes us read the same map again.
      for (int col = 0; col < km_.perKeycode; ++col) {
        std::size_t i = std::size_t(slot.first - km_.minKeycode) * km_.perKeycode + col;
        if (i < km_.keysyms.size()) km_.keysyms[i] = col < 2 ? keysym : 0;
      }
      slot.second = keysym;
      return KeyTarget{slot.first, false};
    }
    return std::nullopt;
  }

  // Waits until the presses on spare keycodes sent last have had their
  // time; the client may not have read the map they need before then.
  void settleBeforeRebind() {
    auto due = km_.lastSparePress + kRebindPause;
    if (std::chrono::steady_clock::now() >= due) return;
    c_.Flush();
    std::free(xcb_get_input_focus_reply(c_.raw(), xcb_get_input_focus(c_.raw()), nullptr));
    std::this_thread::sleep_until(due);
  }

  bool isSpare(std::uint8_t kc) const {
    return std::any_of(km_.spare.begin(), km_.spare.end(),
                       [kc](const auto& s) { return s.first == kc; });
  }

  // The key for `keysym`, binding a spare keycode to it when the map has
  // none.
  Result<KeyTarget> keyFor(std::uint32_t keysym) {
    std::optional<KeyTarget> k = findKey(keysym);
    if (!k) k = bindSpare(keysym, {});
    if (!k) return Fail(fmt::format("no spare keycode to type keysym 0x{:x}", keysym));
    if (isSpare(k->keycode)) km_.lastSparePress = std::chrono::steady_clock::now();
    return *k;
  }

  // The keycodes of the modifier keysyms that this map has.
  std::vector<std::uint8_t> modifierKeys(const std::vector<std::uint32_t>& syms) const {
    std::vector<std::uint8_t> out;
    for (std::uint32_t ks : syms) {
      auto k = findKey(ks);
      if (!k) {
        if (std::uint32_t alt = modifierAlternative(ks)) k = findKey(alt);
      }
      if (k && std::find(out.begin(), out.end(), k->keycode) == out.end()) {
        out.push_back(k->keycode);
      }
    }
    return out;
  }

  void key(std::uint8_t kc, bool down) {
    xcb_test_fake_input(c_.raw(), down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, kc, XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, 0);
  }
  void button(std::uint8_t b, bool down) {
    xcb_test_fake_input(c_.raw(), down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, b, XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, 0);
  }
  void moveTo(std::int16_t x, std::int16_t y) {
    xcb_test_fake_input(c_.raw(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, c_.root(), x, y, 0);
  }
  void modsDown(const std::vector<std::uint8_t>& mods) {
    for (auto kc : mods) key(kc, true);
  }
  void modsUp(const std::vector<std::uint8_t>& mods) {
    for (auto it = mods.rbegin(); it != mods.rend(); ++it) key(*it, false);
  }

  // Presses and releases the key of `t`, with Shift when it sits on the
  // shifted level.
  void tap(KeyTarget t, std::uint8_t shiftKey) {
    bool shift = t.shift && shiftKey != 0;
    if (shift) key(shiftKey, true);
    key(t.keycode, true);
    key(t.keycode, false);
    if (shift) key(shiftKey, false);
  }

  std::uint8_t shiftKey() const {
    auto mods = modifierKeys({kXkShiftL});
    return mods.empty() ? 0 : mods.front();
  }

  // Types `text`. The characters that need a spare keycode are bound
  // before any key of theirs is pressed, as many at a time as there are
  // spare keycodes: a client reads the changed map when it handles the
  // first press, and then sees every binding the presses need.
  Result<> typeText(std::string_view text) {
    // Characters without a key are typed in runs with a pause between them
    // while the injector's lock is held; a bound keeps one text from holding
    // every other event for minutes.
    if (const std::size_t n = codepoints(text).size(); n > kMaxTypedChars) {
      return Fail(
          fmt::format("text too long to type: {} characters, at most {}", n, kMaxTypedChars));
    }
    std::string t;
    t.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      t += text[i];
    }
    if (auto r = loadKeymap(); !r) return r;
    std::vector<std::uint32_t> syms;
    for (char32_t cp : codepoints(t)) {
      syms.push_back(cp == '\t'                   ? kXkTab
                     : (cp == '\n' || cp == '\r') ? kXkReturn
                                                  : KeysymForCodepoint(cp));
    }
    std::uint8_t shift = shiftKey();
    std::size_t next = 0;
    while (next < syms.size()) {
      std::vector<KeyTarget> keys;
      std::vector<std::uint8_t> bound;  // keycodes this run relies on
      std::size_t end = next;
      for (; end < syms.size(); ++end) {
        std::optional<KeyTarget> k = findKey(syms[end]);
        if (!k) k = bindSpare(syms[end], bound);
        if (!k) break;
        if (isSpare(k->keycode) &&
            std::find(bound.begin(), bound.end(), k->keycode) == bound.end()) {
          bound.push_back(k->keycode);
        }
        keys.push_back(*k);
      }
      if (end == next) {
        return Fail(fmt::format("no spare keycode to type keysym 0x{:x}", syms[next]));
      }
      for (const auto& k : keys) tap(k, shift);
      if (!bound.empty()) km_.lastSparePress = std::chrono::steady_clock::now();
      // With more characters than spare keycodes, the next run binds
      // keycodes of this one again, once these presses have had their time.
      next = end;
    }
    return {};
  }

  XConnection& c() { return c_; }

 private:
  XConnection& c_;
  Keymap& km_;
};

}  // namespace

X11Input::X11Input(std::string display, X11Arranger* focus, DisplayLister* displays,
                   TargetResolver resolve)
    : display_(std::move(display), "input"),
      focus_(focus),
      displays_(displays),
      resolve_(std::move(resolve)),
      state_(std::make_unique<State>()) {}

X11Input::~X11Input() {
  std::lock_guard lock(mu_);
  auto& st = *state_;
  if (!st.conn || st.conn->Lost()) return;
  // Give the spare keycodes back as they were: empty.
  bool changed = false;
  for (auto& [kc, held] : st.keymap.spare) {
    if (held == 0) continue;
    const std::array<xcb_keysym_t, 2> none{0, 0};
    xcb_change_keyboard_mapping(st.conn->raw(), 1, kc, 2, none.data());
    held = 0;
    changed = true;
  }
  if (!changed) return;
  // Wait until the server has them, so that the map is whole again when the
  // injector is gone.
  xcb_generic_error_t* err = nullptr;
  std::free(xcb_get_input_focus_reply(st.conn->raw(), xcb_get_input_focus(st.conn->raw()), &err));
  std::free(err);
}

Result<> X11Input::InjectInput(const protocol::InputEvent& ev) {
  std::lock_guard lock(mu_);
  auto conn = display_.Connection();
  if (!conn) return std::unexpected(conn.error());
  auto& st = *state_;
  if (st.conn != *conn) {
    // A new connection (first use, or the server came back): a new map.
    st.conn = *conn;
    st.keymap = Keymap{};
  }
  XConnection& c = *st.conn;
  if (!c.has(Extension::XTest)) return Fail("the X server has no XTEST extension");
  Injection in(c, st.keymap);
  in.drainEvents();

  // The target's rectangle: a window that has gone is the event's error.
  Result<protocol::Rect> rect;
  if (resolve_) {
    rect = resolve_(ev.window_id);
  } else if (IsWindowID(ev.window_id)) {
    rect = OuterRect(c, ev.window_id);
  } else {
    rect = Fail("no target");
    if (displays_ && ev.window_id != 0 && ev.window_id != kAllDisplaysID) {
      if (auto list = displays_->ListDisplays(); list && !list->empty()) {
        auto it = std::find_if(list->begin(), list->end(),
                               [&](const auto& d) { return d.display_id == ev.window_id; });
        rect = it != list->end() ? it->bounds : list->front().bounds;
      }
    }
    if (!rect) {
      auto geo =
          Reply(c, xcb_get_geometry_reply, xcb_get_geometry(c.raw(), c.root()), "GetGeometry");
      if (!geo) return std::unexpected(geo.error());
      rect = protocol::Rect{0, 0, double((*geo)->width), double((*geo)->height)};
    }
  }
  if (!rect) return std::unexpected(rect.error());

  auto axis = [](double origin, double size, double rel) {
    double r = std::clamp(finiteOr0(rel), 0.0, 1.0);
    double off = std::min(std::trunc(size * r), size - 1);
    return clampCoord(origin + std::max(off, 0.0));
  };
  const std::int16_t px = axis(rect->x, rect->width, ev.rx);
  const std::int16_t py = axis(rect->y, rect->height, ev.ry);
  const bool targetsWindow = IsWindowID(ev.window_id);
  auto focus = [&] {
    if (targetsWindow && focus_) (void)focus_->FocusWindow(ev.window_id);
  };
  std::uint8_t buttonNumber = ev.button == 1 ? 3 : ev.button == 2 ? 2 : 1;

  Result<> result;
  const std::string& kind = ev.kind;
  if (kind == "mouse_move" || kind == "mouse_drag") {
    in.moveTo(px, py);
  } else if (kind == "mouse_down" || kind == "mouse_up" || kind == "mouse_scroll") {
    bool down = kind == "mouse_down";
    if (down) focus();
    if (auto r = in.loadKeymap(); !r) return r;
    auto mods = in.modifierKeys(modifierKeysyms(ev.modifiers));
    in.moveTo(px, py);
    if (kind == "mouse_scroll") {
      int ny = std::clamp(ScrollNotches(ev.delta_y, st.carryY), -kMaxNotchesPerEvent,
                          kMaxNotchesPerEvent);
      int nx = std::clamp(ScrollNotches(ev.delta_x, st.carryX), -kMaxNotchesPerEvent,
                          kMaxNotchesPerEvent);
      if (ny != 0 || nx != 0) {
        in.modsDown(mods);
        for (int i = 0; i < std::abs(ny); ++i) {
          std::uint8_t b = ny > 0 ? kButtonWheelUp : kButtonWheelDown;
          in.button(b, true);
          in.button(b, false);
        }
        for (int i = 0; i < std::abs(nx); ++i) {
          std::uint8_t b = nx > 0 ? kButtonWheelLeft : kButtonWheelRight;
          in.button(b, true);
          in.button(b, false);
        }
        in.modsUp(mods);
      }
    } else {
      in.modsDown(mods);
      in.button(buttonNumber, down);
      in.modsUp(mods);
    }
  } else if (kind == "key_down" || kind == "key_up" || kind == "key_shortcut") {
    focus();
    std::string name = ev.key;
    if (name.empty()) {
      std::string_view fromCode = KeyNameForCode(ev.key_code);
      if (fromCode.empty()) return Fail(fmt::format("不认识的按键代码 {}", ev.key_code));
      name = fromCode;
    }
    if (auto r = in.loadKeymap(); !r) return r;
    auto modSyms = modifierKeysyms(ev.modifiers);
    std::uint32_t ks = KeysymForName(name);
    if (ks == 0) {
      if (codepoints(name).size() == 1 && modSyms.empty()) {
        result = in.typeText(name);
        if (!c.Flush()) return Fail(std::string(kDisplayGoneText));
        return result;
      }
      return Fail("不认识的按键 " + quoted(name));
    }
    auto k = in.keyFor(ks);
    if (!k) return std::unexpected(k.error());
    if (k->shift && std::find(modSyms.begin(), modSyms.end(), kXkShiftL) == modSyms.end()) {
      modSyms.push_back(kXkShiftL);
    }
    auto mods = in.modifierKeys(modSyms);
    if (kind == "key_down") {
      in.modsDown(mods);
      in.key(k->keycode, true);
    } else if (kind == "key_up") {
      in.key(k->keycode, false);
      in.modsUp(mods);
    } else {
      in.modsDown(mods);
      in.key(k->keycode, true);
      in.key(k->keycode, false);
      in.modsUp(mods);
    }
  } else if (kind == "ime_text") {
    focus();
    if (!ev.text.empty()) result = in.typeText(ev.text);
    if (result && (ev.submit == "enter" || ev.submit == "cmd_enter")) {
      c.Flush();
      std::this_thread::sleep_for(kSubmitPause);
      if (auto r = in.loadKeymap(); !r) return r;
      auto ret = in.keyFor(kXkReturn);
      if (!ret) return std::unexpected(ret.error());
      auto mods = in.modifierKeys(ev.submit == "cmd_enter" ? std::vector<std::uint32_t>{kXkControlL}
                                                           : std::vector<std::uint32_t>{});
      in.modsDown(mods);
      in.key(ret->keycode, true);
      in.key(ret->keycode, false);
      in.modsUp(mods);
    }
  } else {
    return Fail("不支持的输入类型 " + quoted(kind));
  }
  if (!c.Flush()) return Fail(std::string(kDisplayGoneText));
  return result;
}

}  // namespace corvane::platform::x11
