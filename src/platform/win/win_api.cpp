#include "platform/win/win_api.h"

#include <fmt/format.h>

#include <array>
#include <mutex>

#include "util/utf8.h"

namespace corvane::platform::win {
namespace {

constexpr std::array<const wchar_t*, 5> kDllNames = {L"user32.dll", L"gdi32.dll", L"kernel32.dll",
                                                     L"dwmapi.dll", L"shell32.dll"};

HMODULE Module(Dll dll) {
  static std::mutex mu;
  static std::array<HMODULE, kDllNames.size()> modules{};
  static std::array<bool, kDllNames.size()> tried{};
  const auto i = static_cast<std::size_t>(dll);
  std::lock_guard lock(mu);
  if (!tried[i]) {
    tried[i] = true;
    // Only the system folder: a library of the same name beside the program
    // or in the working folder is never loaded.
    modules[i] = ::LoadLibraryExW(kDllNames[i], nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  return modules[i];
}

}  // namespace

void* SystemProc(Dll dll, const char* name) {
  HMODULE m = Module(dll);
  if (m == nullptr) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(m, name));
}

std::string MissingFunctionText(const char* name) {
  return fmt::format("{} is not available on this Windows", name);
}

std::string Utf8(const wchar_t* text, int length) {
  if (text == nullptr || length <= 0) return {};
  return util::WideToUtf8(std::wstring_view(text, static_cast<std::size_t>(length)));
}

std::wstring Wide(const std::string& text) { return util::Utf8ToWide(text); }

std::string SystemErrorText(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n > 0 ? Utf8(buf, static_cast<int>(n)) : std::string();
  if (buf != nullptr) ::LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = fmt::format("error {}", code);
  return text;
}

}  // namespace corvane::platform::win
