// "windows": the host's windows from a fresh state snapshot, one line each:
// id, app, title, bounds and flags. Titles and names come from programs on
// the host, so control characters are shown as '?' instead of reaching the
// terminal.
#include <cstdio>
#include <iostream>
#include <string>

#include "commands.h"
#include "protocol/json.h"
#include "util/utf8.h"

namespace corvane::cli {

namespace {

// Terminal columns of one character: East Asian wide and full-width
// characters (CJK, Hangul, full-width forms, most emoji) take two.
std::size_t Columns(char32_t c) {
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
                    (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                    (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                    (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
                    (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

// At most `width` terminal columns of `s`, control characters replaced,
// padded with spaces to `width`.
std::string Cell(std::string_view s, std::size_t width) {
  std::string out;
  std::size_t cols = 0;
  while (!s.empty()) {
    const util::Utf8Char r = util::DecodeUtf8(s, 0);
    const char32_t c = r.cp;
    const bool shown =
        r.valid() && !(c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029);
    const std::size_t w = shown ? Columns(c) : 1;
    if (cols + w > width) break;
    if (shown) {
      out.append(s.substr(0, r.len));
    } else {
      out += '?';
    }
    s.remove_prefix(r.len);
    cols += w;
  }
  out.append(width - cols, ' ');
  return out;
}

std::string Bounds(const protocol::Rect& r) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.0f,%.0f %.0fx%.0f", r.x, r.y, r.width, r.height);
  return buf;
}

std::string Flags(const protocol::WindowInfo& w) {
  std::string f;
  auto add = [&](const char* s) {
    if (!f.empty()) f += ',';
    f += s;
  };
  if (w.focused) add("focused");
  if (w.minimized) add("minimized");
  if (w.is_popup) add("popup");
  if (w.original_bounds) add("resized");
  return f.empty() ? "-" : f;
}

}  // namespace

int Windows(const Context& ctx, std::span<const std::string> args) {
  if (!args.empty()) return 2;
  auto session = ConnectOrReport(ctx);
  if (!session) return 1;
  auto answer = session->Request("list_state", "w1", protocol::RawJson{});
  if (!answer) return Fail(answer.error().text);
  auto snap = protocol::FromJson<protocol::StateSnapshot>(answer->payload.text);
  if (!snap) return Fail("the host's snapshot did not decode");
  std::cout << Cell("ID", 11) << ' ' << Cell("APP", 16) << ' ' << Cell("TITLE", 40) << ' '
            << Cell("BOUNDS", 22) << " FLAGS\n";
  for (const auto& app : snap->apps) {
    for (const auto& w : app.windows) {
      std::cout << Cell(std::to_string(w.window_id), 11) << ' ' << Cell(w.app_name, 16) << ' '
                << Cell(w.title, 40) << ' ' << Cell(Bounds(w.bounds), 22) << ' ' << Flags(w)
                << "\n";
    }
  }
  return 0;
}

}  // namespace corvane::cli
