#include "pty/agent_screen.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "util/utf8.h"

namespace corvane::pty {

namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';

// Searched in the lower-cased screen, in this order.
constexpr std::array<std::string_view, 21> kApprovalPatterns = {
    "do you want to proceed",
    "do you want to make this edit",
    "do you want to create",
    "do you want to run",
    "do you want to allow",
    "would you like to run",
    "allow this command",
    "approve this",
    "waiting for approval",
    "waiting for your approval",
    "[y/n]",
    "(y/n)",
    "[y/n/",
    "❯ 1. yes",
    "› 1. yes",
    "> 1. yes",
    "allow once",
    "yes, allow",
    "是否继续",
    "是否允许",
    "需要你确认",
};

// Searched in the lower-cased last lines, in this order.
constexpr std::array<std::string_view, 14> kWorkingPatterns = {
    "esc to interrupt",
    "ctrl+c to interrupt",
    "ctrl-c to interrupt",
    "esc to cancel",
    "(esc to",
    "press esc to stop",
    "working (",
    "thinking…",
    "thinking...",
    "generating…",
    "generating...",
    "running…",
    "按 esc 中断",
    "正在思考",
};

// Spinners an agent draws in the window title, and at the start of a line.
constexpr std::array<std::string_view, 28> kTitleSpinners = {
    "⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏", "⠁", "⠂", "⠄", "⡀",
    "⢀", "⠠", "⠐", "⠈", "✻", "✽", "✶", "✳", "✢", "·", "◐", "◓", "◑", "◒",
};
constexpr std::array<std::string_view, 10> kLineSpinners = {
    "⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏",
};
constexpr std::size_t kTitleSpinnerBytes = 8;

// The operating-system command starting at `i` (ESC "]"), ended by BEL or
// ESC "\": the end of the whole sequence and of its body, or 0 when the
// sequence is not terminated.
struct Osc {
  std::size_t bodyEnd = 0;
  std::size_t end = 0;
};
Osc oscAt(std::string_view s, std::size_t i) {
  std::size_t j = i + 2;
  while (j < s.size() && s[j] != kBel && s[j] != kEsc) ++j;
  if (j < s.size() && s[j] == kBel) return {j, j + 1};
  if (j + 1 < s.size() && s[j] == kEsc && s[j + 1] == '\\') return {j, j + 2};
  return {};
}

bool inRange(char c, unsigned lo, unsigned hi) {
  auto u = static_cast<unsigned char>(c);
  return u >= lo && u <= hi;
}

bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The length of the escape sequence at `i` that stands for a cursor move or
// mode change (a line break on the screen we read), or 0.
std::size_t breakingEscapeAt(std::string_view s, std::size_t i) {
  if (i + 1 >= s.size()) return 0;
  char c = s[i + 1];
  if (c == '[') {
    std::size_t j = i + 2;
    while (j < s.size() && inRange(s[j], 0x30, 0x3F)) ++j;
    while (j < s.size() && inRange(s[j], 0x20, 0x2F)) ++j;
    if (j < s.size() && inRange(s[j], 0x40, 0x7E)) return j + 1 - i;
    return 0;
  }
  if (c == '(' || c == ')') return i + 2 < s.size() && isAlnum(s[i + 2]) ? 3 : 0;
  if (c == '=' || c == '>' || c == '7' || c == '8') return 2;
  return 0;
}

// White space as unicode.IsSpace counts it.
bool isSpace(char32_t c) {
  switch (c) {
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return (c >= 0x09 && c <= 0x0D) || (c >= 0x2000 && c <= 0x200A);
  }
}

bool isControl(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Unicode white space (as unicode.IsSpace counts it) off both ends, one
// character at a time; invalid bytes stay.
std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    auto [cp, n] = util::DecodeUtf8(s, 0);
    if (!(cp != 0xFFFD && isSpace(cp))) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    std::size_t i = s.size() - 1;
    while (i > 0 && s.size() - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    auto [cp, n] = util::DecodeUtf8(s, i);
    if (i + n != s.size() || !isSpace(cp)) break;
    s.remove_suffix(n);
  }
  return s;
}

// One piece between line breaks as the screen shows it.
std::string_view visibleLine(std::string_view p) {
  // A carriage return that ends the piece belongs to its line ending; one
  // before other text means that text was written over the line.
  std::string_view body = p;
  while (!body.empty() && body.back() == '\r') body.remove_suffix(1);
  if (auto cr = body.rfind('\r'); cr != std::string_view::npos) p = body.substr(cr + 1);
  while (!p.empty() && p.front() == '\r') p.remove_prefix(1);
  while (!p.empty() && p.back() == '\r') p.remove_suffix(1);
  return trimSpace(p);
}

void lowerAscii(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

std::string joinLower(const std::vector<std::string>& lines, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  lowerAscii(out);
  return out;
}

template <std::size_t N>
bool containsAny(std::string_view text, const std::array<std::string_view, N>& patterns) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

}  // namespace

ScreenLines screenLines(std::string_view output, std::size_t maxLines) {
  ScreenLines out;
  // Window titles and other operating-system commands leave the text.
  std::string text;
  text.reserve(output.size());
  for (std::size_t i = 0; i < output.size();) {
    if (output[i] != kEsc) {
      // Plain text up to the next escape, in one piece.
      std::size_t e = output.find(kEsc, i);
      if (e == std::string_view::npos) e = output.size();
      text.append(output.substr(i, e - i));
      i = e;
      continue;
    }
    if (i + 1 < output.size() && output[i + 1] == ']') {
      if (Osc o = oscAt(output, i); o.end != 0) {
        std::string_view body = output.substr(i + 2, o.bodyEnd - (i + 2));
        if (body.size() >= 2 && (body[0] == '0' || body[0] == '2') && body[1] == ';') {
          out.title.assign(body.substr(2));
        }
        i = o.end;
        continue;
      }
    }
    text += output[i++];
  }
  // Control sequences move the cursor: each one ends a line of what we read.
  std::string flat;
  flat.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != kEsc) {
      std::size_t e = text.find(kEsc, i);
      if (e == std::string::npos) e = text.size();
      flat.append(text, i, e - i);
      i = e;
      continue;
    }
    if (std::size_t n = breakingEscapeAt(text, i); n != 0) {
      flat += '\n';
      i += n;
      continue;
    }
    flat += text[i++];
  }
  std::string_view rest = flat;
  std::vector<std::string_view> lines;
  for (;;) {
    auto nl = rest.find('\n');
    std::string_view line = visibleLine(rest.substr(0, nl));
    if (!line.empty()) lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  const std::size_t from = lines.size() > maxLines ? lines.size() - maxLines : 0;
  out.lines.assign(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end());
  return out;
}

AgentScreen ClassifyAgentScreen(std::string_view output) {
  ScreenLines s = screenLines(output, kClassifyLines);
  if (containsAny(joinLower(s.lines, 0), kApprovalPatterns)) return {kAIStatusApproval, true};
  const std::size_t from = s.lines.size() > kWorkingLines ? s.lines.size() - kWorkingLines : 0;
  if (containsAny(joinLower(s.lines, from), kWorkingPatterns)) return {kAIStatusWorking, true};
  std::string_view title = trimSpace(s.title);
  if (containsAny(title.substr(0, kTitleSpinnerBytes), kTitleSpinners)) {
    return {kAIStatusWorking, true};
  }
  for (std::size_t i = from; i < s.lines.size(); ++i) {
    std::string_view line = s.lines[i];
    if (std::any_of(kLineSpinners.begin(), kLineSpinners.end(),
                    [&](std::string_view sp) { return line.starts_with(sp); })) {
      return {kAIStatusWorking, true};
    }
  }
  return {kAIStatusIdle, false};
}

std::string PromptText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pendingSpace = false;
  for (std::size_t i = 0; i < text.size();) {
    auto [cp, n] = util::DecodeUtf8(text, i);
    i += n;
    if (isControl(cp) || isSpace(cp)) {
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    util::AppendUtf8(out, cp);
  }
  return out;
}

}  // namespace corvane::pty
