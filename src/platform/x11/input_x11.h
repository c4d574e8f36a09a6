// Synthetic pointer, wheel and keyboard input on an X11 desktop, through the
// XTEST extension.
//
// An event's point (rx, ry in 0..1) is taken relative to its target: a
// window's outer rectangle, a display, or the whole screen for 0 and the
// all-displays id. Key names and the client's key codes become keysyms, and
// keysyms the keycodes of the current keyboard map (with Shift where the
// keysym sits on the shifted level). A character that no key produces (text
// such as "é中", or a key the layout lacks) is typed on a spare keycode bound
// to its keysym for the purpose; a text's bindings are all made before its
// first press. Such bindings stay until their keycode is needed for another
// character, or until the injector is destroyed, when they are all undone:
// X clients read a changed keyboard map only when they handle the key press,
// so undoing a binding right after the press would change the character
// under them. For the same reason a keycode pressed less than 100 ms ago is
// bound again only after that time: a text with more such characters than
// the server has spare keycodes (19 on a default Xvfb) is typed in runs.
//
// Wheel deltas accumulate per axis over the injector's life; every 40 units
// make one notch, sent as a click of button 4/5 (vertical) or 6/7
// (horizontal).
//
// Any thread: events are injected one at a time under the injector's lock,
// each flushed to the server before InjectInput returns. The injector has its
// own connection, reopened after the server comes back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/input_injector.h"
#include "platform/input_keys.h"
#include "platform/x11/x_connection.h"
#include "protocol/records.h"

namespace corvane::platform {
class DisplayLister;
}

namespace corvane::platform::x11 {

class X11Arranger;

// The target rectangle of a window or display id, in root coordinates.
using TargetResolver = std::function<Result<protocol::Rect>(std::uint32_t windowID)>;

// The X keysym of a key name as a client sends it ("enter", "pageup", "f5",
// "q", ";"), compared in lower case; 0 when the name is no key.
std::uint32_t KeysymForName(std::string_view name);
// The client's key codes and the wheel's carry, as every injector reads
// them (platform/input_keys.h).
using platform::KeyNameForCode;
using platform::ScrollNotches;
// The keysym that types `codepoint`: Latin-1 as is, the rest as Unicode
// keysyms (0x01000000 + code point).
std::uint32_t KeysymForCodepoint(char32_t codepoint);

class X11Input final : public InputInjector {
 public:
  // `display` as for XConnection::Open (empty: $DISPLAY). `focus` (may be
  // null) brings a window to the front before a press on it. `displays`
  // (may be null) resolves display ids; without it every display id is the
  // whole screen. `resolve`, when given, replaces the built-in target
  // rectangles altogether.
  X11Input(std::string display, X11Arranger* focus, DisplayLister* displays = nullptr,
           TargetResolver resolve = {});
  ~X11Input() override;
  X11Input(const X11Input&) = delete;
  X11Input& operator=(const X11Input&) = delete;

  Result<> InjectInput(const protocol::InputEvent& ev) override;

 private:
  struct State;

  std::mutex mu_;  // the input lock: one event at a time; guards state_
  XDisplay display_;
  X11Arranger* focus_;
  DisplayLister* displays_;
  TargetResolver resolve_;
  std::unique_ptr<State> state_;
};

}  // namespace corvane::platform::x11
