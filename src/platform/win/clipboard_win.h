// The clipboard of a Windows host: its text (CF_UNICODETEXT) both ways, and
// files (CF_HDROP) put on it for pasting.
//
// Every change of the clipboard has a new GetClipboardSequenceNumber. The
// number right after the host's own last write (text or files) is kept, so
// that a poll does not report the host's own write back as a change.
//
// The clipboard is a system-wide lock: while another program has it open,
// opening is tried 10 times, 10 ms apart, before a read reports nothing and
// a write fails with kClipboardBusyText.
//
// Texts keep LF line ends on the host's side of this interface and CR LF on
// the clipboard. The conversions and the file list's layout are plain
// functions without Windows headers.
//
// Any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard.h"
#include "platform/file_clipboard.h"

namespace corvane::platform::win {

inline constexpr std::string_view kClipboardBusyText = "剪贴板被别的程序占着";
inline constexpr std::string_view kGlobalAllocText = "GlobalAlloc 失败";
inline constexpr std::string_view kGlobalLockText = "GlobalLock 失败";
inline constexpr std::string_view kNoFilePathsText = "no file paths for clipboard";
inline constexpr int kOpenAttempts = 10;

// The clipboard units of a text: every LF as CR LF (a CR LF already there
// becomes CR CR LF), UTF-16 (invalid UTF-8 as U+FFFD), one zero unit at the
// end.
std::u16string ClipboardUnits(std::string_view text);
// The text of clipboard units up to the first zero (or `count`), as UTF-8
// with every CR LF as LF; unpaired surrogates become U+FFFD.
std::string ClipboardText(const char16_t* units, std::size_t count);

// The CF_HDROP block of `paths` (DROPFILES: the list at offset 20, wide
// characters; each path as UTF-16 with a zero unit, one more zero unit at
// the end). Paths are trimmed of white space, empty ones dropped; no path
// left: an empty block.
std::vector<std::uint8_t> EncodeWinDropFiles(const std::vector<std::string>& paths);

// The sequence number after the host's own last write; shared by the text
// and the file clipboard.
class OwnWrites {
 public:
  void Set(std::uint32_t seq);
  bool Is(std::uint32_t seq) const;

 private:
  mutable std::mutex mu_;
  bool any_ = false;
  std::uint32_t seq_ = 0;
};

class WinClipboard final : public Clipboard {
 public:
  explicit WinClipboard(std::shared_ptr<OwnWrites> own);
  ClipboardRead ReadClipboard(std::uint64_t lastSeq) override;
  Result<> WriteClipboard(const std::string& text) override;

 private:
  std::shared_ptr<OwnWrites> own_;
};

class WinFileClipboard final : public FileClipboard {
 public:
  explicit WinFileClipboard(std::shared_ptr<OwnWrites> own);
  // The paths made absolute first (each kept as it is where that fails).
  Result<> WriteClipboardFiles(const std::vector<std::string>& paths) override;

 private:
  std::shared_ptr<OwnWrites> own_;
};

// The text and the file clipboard, sharing one record of own writes.
void AddWinClipboards(std::unique_ptr<Clipboard>& text, std::unique_ptr<FileClipboard>& files);

}  // namespace corvane::platform::win
