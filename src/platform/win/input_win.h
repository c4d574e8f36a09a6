// Synthetic pointer, wheel and keyboard input on a Windows desktop.
//
// WinInput turns one InputEvent into the records of SendInput and the
// pointer moves of SetCursorPos, as a keyboard and a mouse would have made
// them. An event's point (rx, ry in 0..1) is taken relative to its target:
// a window's outer rectangle, a display, or the whole virtual screen for 0.
// Key names and the client's key codes become virtual keys; text is typed
// as Unicode key events, which reach the window as WM_CHAR whatever the
// keyboard layout; tab and line ends are typed as their keys.
//
// Wheel deltas accumulate per axis over the injector's life; every 40 units
// make one notch of 120 wheel units.
//
// What touches the system sits behind an InputDriver: the Win32 one
// (input_win_driver.cpp) calls SendInput and SetCursorPos, tests record.
// This header and input_win.cpp use no Windows header.
//
// Any thread: events are injected one at a time under the injector's lock,
// which also guards the wheel carries.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/input_injector.h"
#include "platform/input_keys.h"
#include "protocol/records.h"

namespace corvane::platform::win {

// Virtual keys the injector uses by number.
inline constexpr std::uint16_t kVkTab = 9;
inline constexpr std::uint16_t kVkReturn = 13;
inline constexpr std::uint16_t kVkShift = 16;
inline constexpr std::uint16_t kVkControl = 17;
inline constexpr std::uint16_t kVkAlt = 18;
inline constexpr std::uint16_t kVkLeftWin = 91;

// SendInput's keyboard flags.
inline constexpr std::uint32_t kKeyExtended = 0x1;
inline constexpr std::uint32_t kKeyUp = 0x2;
inline constexpr std::uint32_t kKeyUnicode = 0x4;

// SendInput's mouse flags.
inline constexpr std::uint32_t kMouseMove = 0x1;
inline constexpr std::uint32_t kMouseLeftDown = 0x2;
inline constexpr std::uint32_t kMouseLeftUp = 0x4;
inline constexpr std::uint32_t kMouseRightDown = 0x8;
inline constexpr std::uint32_t kMouseRightUp = 0x10;
inline constexpr std::uint32_t kMouseMiddleDown = 0x20;
inline constexpr std::uint32_t kMouseMiddleUp = 0x40;
inline constexpr std::uint32_t kMouseWheel = 0x800;
inline constexpr std::uint32_t kMouseHWheel = 0x1000;

// One wheel notch in the system's wheel units.
inline constexpr int kWheelDelta = 120;
// Records per SendInput call while typing, and the pause between calls.
inline constexpr std::size_t kTypeBatch = 64;
inline constexpr auto kTypeBatchPause = std::chrono::milliseconds(5);
// Enter after ime_text waits this long, so the text lands first.
inline constexpr auto kSubmitPause = std::chrono::milliseconds(15);
// The longest text typed as one event, in characters: a text is typed in
// batches with pauses under the injector's lock, and a bound keeps one text
// from holding every other event for minutes.
inline constexpr std::size_t kMaxTypedChars = 4096;

// A key press or release: `unicode` non-zero types that UTF-16 unit (with
// virtual key 0).
struct WinKey {
  std::uint16_t vk = 0;
  std::uint16_t unicode = 0;
  bool up = false;
  bool operator==(const WinKey&) const = default;
};

// A mouse record: its flags and its wheel data; the deltas are always 0
// (positions go through SetCursorPos).
struct WinMouse {
  std::uint32_t flags = 0;
  std::int32_t data = 0;
  bool operator==(const WinMouse&) const = default;
};

using WinRecord = std::variant<WinMouse, WinKey>;

// The keyboard flags of `k`: unicode, key up, and extended for the keys
// that sit beside the main block (page up to the arrows, delete, left
// Windows key).
std::uint32_t KeyFlags(const WinKey& k);

// The virtual key of a key name as a client sends it ("enter", "pageup",
// "f5", "q", ";"), compared in lower case; none when the name is no key.
std::optional<std::uint16_t> WinVKForName(std::string_view name);
// The virtual keys of modifier names, in their first order, without
// repeats; unknown names are left out.
std::vector<std::uint16_t> ModifierVKs(const std::vector<std::string>& names);

// The client's key codes and the wheel's carry, as every injector reads
// them (platform/input_keys.h).
using platform::KeyNameForCode;
using platform::ScrollNotches;

// The pixel of `target` at (rx, ry), each clamped to 0..1 and kept inside.
struct Point {
  int x = 0, y = 0;
  bool operator==(const Point&) const = default;
};
Point TargetPoint(const protocol::Rect& target, double rx, double ry);

// The key records that type `text`: CR LF as one line end, tab and line
// ends as their keys, every other character as its UTF-16 units.
std::vector<WinKey> TextKeys(std::string_view text);

// Everything the injector does to the system.
class InputDriver {
 public:
  virtual ~InputDriver() = default;
  // The rectangle an event's point is relative to (window, display or the
  // virtual screen); a window that has gone is an error.
  virtual Result<protocol::Rect> Target(std::uint32_t windowID) = 0;
  // Brings a window to the front; its failure is not the event's.
  virtual void Focus(std::uint32_t windowID) = 0;
  virtual void SetCursor(Point p) = 0;
  // One SendInput call with these records.
  virtual void Send(std::span<const WinRecord> records) = 0;
  virtual void Pause(std::chrono::milliseconds d) = 0;
};

class WinInput final : public InputInjector {
 public:
  explicit WinInput(std::unique_ptr<InputDriver> driver);

  Result<> InjectInput(const protocol::InputEvent& ev) override;

 private:
  void typeText(std::span<const WinKey> keys);

  std::mutex mu_;  // one event at a time; guards the carries
  std::unique_ptr<InputDriver> driver_;
  double carryX_ = 0;
  double carryY_ = 0;
};

// Whether `id` is a window handle (1..0x7FFFFFFF); other ids are displays.
inline bool IsWindowID(std::uint32_t id) { return id != 0 && (id & 0x80000000u) == 0; }

class WinArranger;

// The rectangle of a window or display id an event's point is relative to.
using TargetResolver = std::function<Result<protocol::Rect>(std::uint32_t windowID)>;

// The driver over SendInput and SetCursorPos. `resolve` gives the target
// rectangles; `focus` (may be null) brings a window to the front before a
// press on it.
std::unique_ptr<InputDriver> NewWin32InputDriver(TargetResolver resolve, WinArranger* focus);
// The injector of this desktop: that driver over the window and display
// rectangles of TargetRect (display_lister_win.h).
std::unique_ptr<InputInjector> NewWinInput(WinArranger* focus);

}  // namespace corvane::platform::win
