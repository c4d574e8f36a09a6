// The Win32 side of the clipboard: opening it, reading and writing its
// text and its file list.
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/win/clipboard_win.h"
#include "platform/win/win_api.h"
#include "util/text.h"

namespace corvane::platform::win {
namespace {

const SystemFn<decltype(::OpenClipboard)> kOpenClipboard{Dll::User32, "OpenClipboard"};
const SystemFn<decltype(::CloseClipboard)> kCloseClipboard{Dll::User32, "CloseClipboard"};
const SystemFn<decltype(::EmptyClipboard)> kEmptyClipboard{Dll::User32, "EmptyClipboard"};
const SystemFn<decltype(::GetClipboardData)> kGetClipboardData{Dll::User32, "GetClipboardData"};
const SystemFn<decltype(::SetClipboardData)> kSetClipboardData{Dll::User32, "SetClipboardData"};
const SystemFn<decltype(::GetClipboardSequenceNumber)> kGetClipboardSequenceNumber{
    Dll::User32, "GetClipboardSequenceNumber"};

constexpr auto kOpenPause = std::chrono::milliseconds(10);

std::uint32_t sequence() {
  return kGetClipboardSequenceNumber ? static_cast<std::uint32_t>(kGetClipboardSequenceNumber())
                                     : 0;
}

// The clipboard open for this thread until the end of the scope.
class OpenClipboardScope {
 public:
  OpenClipboardScope() {
    if (!kOpenClipboard || !kCloseClipboard) return;
    for (int i = 0; i < kOpenAttempts; ++i) {
      if (kOpenClipboard(nullptr)) {
        open_ = true;
        return;
      }
      std::this_thread::sleep_for(kOpenPause);
    }
  }
  ~OpenClipboardScope() { close(); }
  OpenClipboardScope(const OpenClipboardScope&) = delete;
  OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
  bool open() const { return open_; }
  void close() {
    if (open_) kCloseClipboard();
    open_ = false;
  }

 private:
  bool open_ = false;
};

// Empties the clipboard and puts `size` bytes of `data` on it as `format`;
// the clipboard must be open. `failText` starts the text of a refused
// SetClipboardData.
Result<> setData(UINT format, const void* data, std::size_t size, std::string_view failText) {
  if (auto r = Need(kEmptyClipboard, kSetClipboardData); !r) return r;
  kEmptyClipboard();
  HGLOBAL mem = ::GlobalAlloc(GMEM_MOVEABLE, size);
  if (mem == nullptr) return Fail(std::string(kGlobalAllocText));
  void* p = ::GlobalLock(mem);
  if (p == nullptr) {
    ::GlobalFree(mem);
    return Fail(std::string(kGlobalLockText));
  }
  std::memcpy(p, data, size);
  ::GlobalUnlock(mem);
  if (kSetClipboardData(format, mem) == nullptr) {
    const DWORD code = ::GetLastError();
    ::GlobalFree(mem);  // still ours: the clipboard did not take it
    return Fail(std::string(failText) + SystemErrorText(code));
  }
  return {};
}

}  // namespace

WinClipboard::WinClipboard(std::shared_ptr<OwnWrites> own) : own_(std::move(own)) {}

ClipboardRead WinClipboard::ReadClipboard(std::uint64_t lastSeq) {
  ClipboardRead out;
  const std::uint32_t seq = sequence();
  out.Seq = seq;
  if (seq == lastSeq || own_->Is(seq)) return out;
  if (!kGetClipboardData) return out;
  OpenClipboardScope clip;
  if (!clip.open()) return out;
  HANDLE data = kGetClipboardData(CF_UNICODETEXT);
  if (data == nullptr) return out;
  const auto* units = static_cast<const char16_t*>(::GlobalLock(data));
  if (units == nullptr) return out;
  // Up to the first zero, and never past the block.
  const std::size_t count = ::GlobalSize(data) / sizeof(char16_t);
  out.Text = ClipboardText(units, count);
  ::GlobalUnlock(data);
  out.Ok = true;
  return out;
}

Result<> WinClipboard::WriteClipboard(const std::string& text) {
  const std::u16string units = ClipboardUnits(text);
  Result<> r;
  {
    OpenClipboardScope clip;
    if (!clip.open()) return Fail(std::string(kClipboardBusyText));
    r = setData(CF_UNICODETEXT, units.data(), units.size() * sizeof(char16_t), "写不进剪贴板：");
  }
  if (r) own_->Set(sequence());
  return r;
}

WinFileClipboard::WinFileClipboard(std::shared_ptr<OwnWrites> own) : own_(std::move(own)) {}

Result<> WinFileClipboard::WriteClipboardFiles(const std::vector<std::string>& paths) {
  std::vector<std::string> full;
  full.reserve(paths.size());
  for (const auto& raw : paths) {
    // Trimmed before it is made absolute, so that white space around a
    // relative path does not end up inside the absolute one.
    const std::string p(util::TrimSpace(raw));
    if (p.empty()) continue;
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(Wide(p), ec);
    if (ec) {
      full.push_back(p);
    } else {
      const std::wstring& w = abs.native();
      full.push_back(Utf8(w.data(), static_cast<int>(w.size())));
    }
  }
  const std::vector<std::uint8_t> block = EncodeWinDropFiles(full);
  if (block.empty()) return Fail(std::string(kNoFilePathsText));
  Result<> r;
  {
    OpenClipboardScope clip;
    if (!clip.open()) return Fail(std::string(kClipboardBusyText));
    r = setData(CF_HDROP, block.data(), block.size(), "写不进文件剪贴板：");
  }
  if (r) own_->Set(sequence());
  return r;
}

}  // namespace corvane::platform::win
