#include "platform/win/input_win.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "util/quote.h"
#include "util/utf8.h"

namespace corvane::platform::win {
namespace {

struct NamedKey {
  std::string_view name;
  std::uint16_t vk;
};

// Punctuation characters and their virtual keys (the OEM keys of a US
// layout).
struct PunctKey {
  char ch;
  std::uint16_t vk;
};
constexpr auto kPunctuation = std::to_array<PunctKey>({
    {';', 186},
    {'=', 187},
    {',', 188},
    {'-', 189},
    {'.', 190},
    {'/', 191},
    {'`', 192},
    {'[', 219},
    {'\\', 220},
    {']', 221},
    {'\'', 222},
});

constexpr std::uint16_t punct(char ch) {
  for (const auto& p : kPunctuation) {
    if (p.ch == ch) return p.vk;
  }
  return 0;
}

constexpr auto kNamedKeys = std::to_array<NamedKey>({
    {" ", 32},
    {"space", 32},
    {"enter", 13},
    {"return", 13},
    {"tab", 9},
    {"esc", 27},
    {"escape", 27},
    {"backspace", 8},
    {"delete", 46},
    {"forwarddelete", 46},
    {"up", 38},
    {"arrowup", 38},
    {"down", 40},
    {"arrowdown", 40},
    {"left", 37},
    {"arrowleft", 37},
    {"right", 39},
    {"arrowright", 39},
    {"home", 36},
    {"end", 35},
    {"pageup", 33},
    {"pagedown", 34},
    {"minus", punct('-')},
    {"equal", punct('=')},
    {"comma", punct(',')},
    {"period", punct('.')},
    {"slash", punct('/')},
    {"semicolon", punct(';')},
    {"quote", punct('\'')},
    {"grave", punct('`')},
    {"backquote", punct('`')},
    {"backslash", punct('\\')},
    {"bracketleft", punct('[')},
    {"bracketright", punct(']')},
});

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

double finiteOr0(double v) { return std::isfinite(v) ? v : 0; }

// The code points of UTF-8 text; an invalid byte is U+FFFD.
std::vector<char32_t> codepoints(std::string_view s) {
  std::vector<char32_t> out;
  while (!s.empty()) {
    const util::Utf8Char r = util::DecodeUtf8(s, 0);
    out.push_back(r.cp);
    s.remove_prefix(r.len);
  }
  return out;
}

WinKey vkDown(std::uint16_t vk) { return {.vk = vk}; }
WinKey vkUp(std::uint16_t vk) { return {.vk = vk, .up = true}; }

}  // namespace

std::uint32_t KeyFlags(const WinKey& k) {
  std::uint32_t f = 0;
  if (k.unicode != 0) f |= kKeyUnicode;
  if (k.up) f |= kKeyUp;
  if ((k.vk >= 0x21 && k.vk <= 0x28) || k.vk == 0x2e || k.vk == 0x5b) f |= kKeyExtended;
  return f;
}

std::optional<std::uint16_t> WinVKForName(std::string_view rawName) {
  const std::string name = lowerASCII(rawName);
  for (const auto& k : kNamedKeys) {
    if (k.name == name) return k.vk;
  }
  if (name.size() >= 2 && name[0] == 'f') {
    const std::string_view digits = std::string_view(name).substr(1);
    if (digits.size() <= 2 &&
        std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
      int n = 0;
      for (char ch : digits) n = n * 10 + (ch - '0');
      if (n >= 1 && n <= 24) return static_cast<std::uint16_t>(111 + n);
    }
  }
  if (name.size() == 1) {
    const char ch = name[0];
    if (ch >= 'a' && ch <= 'z') return static_cast<std::uint16_t>('A' + (ch - 'a'));
    if (ch >= '0' && ch <= '9') return static_cast<std::uint16_t>(ch);
    if (std::uint16_t vk = punct(ch); vk != 0) return vk;
  }
  return std::nullopt;
}

std::vector<std::uint16_t> ModifierVKs(const std::vector<std::string>& names) {
  std::vector<std::uint16_t> out;
  for (const auto& raw : names) {
    const std::string n = lowerASCII(raw);
    std::uint16_t vk = 0;
    if (n == "shift") {
      vk = kVkShift;
    } else if (n == "ctrl" || n == "control" || n == "cmd" || n == "command") {
      vk = kVkControl;
    } else if (n == "alt" || n == "opt" || n == "option") {
      vk = kVkAlt;
    } else if (n == "win" || n == "meta" || n == "super") {
      vk = kVkLeftWin;
    }
    if (vk != 0 && std::find(out.begin(), out.end(), vk) == out.end()) out.push_back(vk);
  }
  return out;
}

Point TargetPoint(const protocol::Rect& target, double rx, double ry) {
  auto axis = [](double origin, double size, double rel) {
    const double r = std::clamp(finiteOr0(rel), 0.0, 1.0);
    // The last pixel for 1.0; a rectangle without size has only its corner.
    const double off = std::max(std::min(std::trunc(size * r), size - 1), 0.0);
    const double v = std::trunc(finiteOr0(origin) + off);
    return static_cast<int>(std::clamp(v, double(std::numeric_limits<int>::min()),
                                       double(std::numeric_limits<int>::max())));
  };
  return {axis(target.x, target.width, rx), axis(target.y, target.height, ry)};
}

std::vector<WinKey> TextKeys(std::string_view text) {
  std::vector<WinKey> out;
  const std::vector<char32_t> cps = codepoints(text);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t cp = cps[i];
    if (cp == '\r' && i + 1 < cps.size() && cps[i + 1] == '\n') continue;  // CR LF: one line end
    if (cp == '\t' || cp == '\n' || cp == '\r') {
      const std::uint16_t vk = cp == '\t' ? kVkTab : kVkReturn;
      out.push_back(vkDown(vk));
      out.push_back(vkUp(vk));
      continue;
    }
    std::array<std::uint16_t, 2> units{};
    std::size_t n = 1;
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      units = {static_cast<std::uint16_t>(0xd800 + (v >> 10)),
               static_cast<std::uint16_t>(0xdc00 + (v & 0x3ff))};
      n = 2;
    } else {
      units[0] = static_cast<std::uint16_t>(cp);
    }
    for (std::size_t k = 0; k < n; ++k) {
      out.push_back({.unicode = units[k]});
      out.push_back({.unicode = units[k], .up = true});
    }
  }
  return out;
}

WinInput::WinInput(std::unique_ptr<InputDriver> driver) : driver_(std::move(driver)) {}

void WinInput::typeText(std::span<const WinKey> keys) {
  for (std::size_t at = 0; at < keys.size(); at += kTypeBatch) {
    if (at != 0) driver_->Pause(kTypeBatchPause);
    const std::size_t n = std::min(kTypeBatch, keys.size() - at);
    std::vector<WinRecord> batch(keys.begin() + static_cast<std::ptrdiff_t>(at),
                                 keys.begin() + static_cast<std::ptrdiff_t>(at + n));
    driver_->Send(batch);
  }
}

Result<> WinInput::InjectInput(const protocol::InputEvent& ev) {
  std::lock_guard lock(mu_);
  InputDriver& d = *driver_;

  auto target = d.Target(ev.window_id);
  if (!target) return std::unexpected(target.error());
  const Point p = TargetPoint(*target, ev.rx, ev.ry);
  const bool targetsWindow = IsWindowID(ev.window_id);
  auto focus = [&] {
    if (targetsWindow) d.Focus(ev.window_id);
  };
  const std::vector<std::uint16_t> mods = ModifierVKs(ev.modifiers);
  auto send = [&](std::vector<WinRecord> records) {
    if (!records.empty()) d.Send(records);
  };
  // The modifiers down in one call, the action, the modifiers up in one
  // call in reverse order.
  auto held = [&](auto&& action) {
    std::vector<WinRecord> down, up;
    for (auto vk : mods) down.emplace_back(vkDown(vk));
    for (auto it = mods.rbegin(); it != mods.rend(); ++it) up.emplace_back(vkUp(*it));
    send(std::move(down));
    action();
    send(std::move(up));
  };

  const std::string& kind = ev.kind;
  if (kind == "mouse_move" || kind == "mouse_drag") {
    d.SetCursor(p);
    send({WinMouse{.flags = kMouseMove}});
  } else if (kind == "mouse_down" || kind == "mouse_up") {
    const bool down = kind == "mouse_down";
    if (down) focus();
    d.SetCursor(p);
    std::uint32_t flags = ev.button == 1   ? (down ? kMouseRightDown : kMouseRightUp)
                          : ev.button == 2 ? (down ? kMouseMiddleDown : kMouseMiddleUp)
                                           : (down ? kMouseLeftDown : kMouseLeftUp);
    held([&] { send({WinMouse{.flags = flags}}); });
  } else if (kind == "mouse_scroll") {
    d.SetCursor(p);
    const int ny = ScrollNotches(ev.delta_y, carryY_);
    const int nx = ScrollNotches(ev.delta_x, carryX_);
    // Nothing at all below a notch: a modifier pressed and released alone
    // is a key of its own (Alt alone opens a window's menu).
    if (ny != 0 || nx != 0) {
      held([&] {
        if (ny != 0) send({WinMouse{.flags = kMouseWheel, .data = ny * kWheelDelta}});
        if (nx != 0) send({WinMouse{.flags = kMouseHWheel, .data = nx * -kWheelDelta}});
      });
    }
  } else if (kind == "key_down" || kind == "key_up" || kind == "key_shortcut") {
    focus();
    std::string name = ev.key;
    if (name.empty()) {
      const std::string_view fromCode = KeyNameForCode(ev.key_code);
      if (fromCode.empty()) return Fail(fmt::format("不认识的按键代码 {}", ev.key_code));
      name = fromCode;
    }
    const std::optional<std::uint16_t> vk = WinVKForName(name);
    if (!vk) {
      if (codepoints(name).size() == 1 && mods.empty()) {
        typeText(TextKeys(name));
        return {};
      }
      return Fail("不认识的按键 " + util::Quote(name));
    }
    auto one = [&](WinKey k) { send({k}); };
    if (kind == "key_down") {
      for (auto m : mods) one(vkDown(m));
      one(vkDown(*vk));
    } else if (kind == "key_up") {
      one(vkUp(*vk));
      for (auto it = mods.rbegin(); it != mods.rend(); ++it) one(vkUp(*it));
    } else {
      for (auto m : mods) one(vkDown(m));
      one(vkDown(*vk));
      one(vkUp(*vk));
      for (auto it = mods.rbegin(); it != mods.rend(); ++it) one(vkUp(*it));
    }
  } else if (kind == "ime_text") {
    if (const std::size_t n = codepoints(ev.text).size(); n > kMaxTypedChars) {
      return Fail(
          fmt::format("text too long to type: {} characters, at most {}", n, kMaxTypedChars));
    }
    focus();
    if (!ev.text.empty()) typeText(TextKeys(ev.text));
    if (ev.submit == "enter" || ev.submit == "cmd_enter") {
      d.Pause(kSubmitPause);
      const bool withControl = ev.submit == "cmd_enter";
      if (withControl) send({vkDown(kVkControl)});
      send({vkDown(kVkReturn), vkUp(kVkReturn)});
      if (withControl) send({vkUp(kVkControl)});
    }
  } else {
    return Fail("不支持的输入类型 " + util::Quote(kind));
  }
  return {};
}

}  // namespace corvane::platform::win
