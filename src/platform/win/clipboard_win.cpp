#include "platform/win/clipboard_win.h"

#include <array>
#include <cstring>
#include <utility>

#include "util/text.h"
#include "util/utf8.h"

namespace corvane::platform::win {
namespace {

// UTF-8 to UTF-16, invalid bytes as U+FFFD; LF as CR LF when `crlf`.
std::u16string utf16(std::string_view s, bool crlf) {
  std::u16string out;
  out.reserve(s.size() + 1);
  while (!s.empty()) {
    const util::Utf8Char r = util::DecodeUtf8(s, 0);
    if (crlf && r.cp == '\n') out += u'\r';
    util::AppendUtf16(out, r.cp);
    s.remove_prefix(r.len);
  }
  return out;
}

void putLE32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::u16string ClipboardUnits(std::string_view text) {
  std::u16string out = utf16(text, true);
  out += u'\0';
  return out;
}

std::string ClipboardText(const char16_t* units, std::size_t count) {
  std::string out;
  if (units == nullptr) return out;
  for (std::size_t i = 0; i < count && units[i] != 0; ++i) {
    char32_t cp = units[i];
    if (cp >= 0xd800 && cp <= 0xdbff && i + 1 < count && units[i + 1] >= 0xdc00 &&
        units[i + 1] <= 0xdfff) {
      cp = 0x10000 + ((cp - 0xd800) << 10) + (units[i + 1] - 0xdc00);
      ++i;
    } else if (cp >= 0xd800 && cp <= 0xdfff) {
      cp = 0xfffd;
    }
    if (cp == '\n' && !out.empty() && out.back() == '\r') out.pop_back();
    util::AppendUtf8(out, cp);
  }
  return out;
}

std::vector<std::uint8_t> EncodeWinDropFiles(const std::vector<std::string>& paths) {
  std::u16string list;
  for (const auto& p : paths) {
    const std::string_view t = util::TrimSpace(p);
    if (t.empty()) continue;
    list += utf16(t, false);
    list += u'\0';
  }
  if (list.empty()) return {};
  list += u'\0';
  constexpr std::size_t kHeader = 20;
  std::vector<std::uint8_t> block(kHeader + list.size() * 2, 0);
  putLE32(block, 0, kHeader);  // offset of the file list
  putLE32(block, 16, 1);       // wide characters
  for (std::size_t i = 0; i < list.size(); ++i) {
    block[kHeader + 2 * i] = static_cast<std::uint8_t>(list[i] & 0xff);
    block[kHeader + 2 * i + 1] = static_cast<std::uint8_t>(list[i] >> 8);
  }
  return block;
}

void OwnWrites::Set(std::uint32_t seq) {
  std::lock_guard lock(mu_);
  any_ = true;
  seq_ = seq;
}

void AddWinClipboards(std::unique_ptr<Clipboard>& text, std::unique_ptr<FileClipboard>& files) {
  auto own = std::make_shared<OwnWrites>();
  text = std::make_unique<WinClipboard>(own);
  files = std::make_unique<WinFileClipboard>(own);
}

bool OwnWrites::Is(std::uint32_t seq) const {
  std::lock_guard lock(mu_);
  return any_ && seq_ == seq;
}

}  // namespace corvane::platform::win
