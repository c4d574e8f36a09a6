// System functions of the Windows provider, bound by name on first use.
//
// Every user32, gdi32, kernel32, dwmapi and shell32 function the provider
// calls goes through a SystemFn: the library is loaded from the system
// folder the first time one of its functions is asked for, and the address
// is looked up once and kept. A function this Windows lacks is null; only
// the feature that needs it then fails (Need gives its error text), the rest
// of the provider works on.
//
// Windows headers only under platform/win: include this from .cpp files of
// the folder, never from a header the host includes.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "util/error.h"

namespace corvane::platform::win {

enum class Dll { User32, Gdi32, Kernel32, Dwmapi, Shell32 };

// The address of `name` in `dll`, or null when the library or the function
// is missing. Libraries are loaded once each (from the system folder only)
// and stay loaded.
void* SystemProc(Dll dll, const char* name);

// The text of a failure of a function that this Windows does not have.
std::string MissingFunctionText(const char* name);

// One system function, typed by its declaration (decltype(::GetDC)).
// Thread-safe; the lookup happens at most a few times (concurrent first
// calls may each look it up) and then never again.
template <typename Sig>
class SystemFn {
 public:
  constexpr SystemFn(Dll dll, const char* name) : dll_(dll), name_(name) {}
  SystemFn(const SystemFn&) = delete;
  SystemFn& operator=(const SystemFn&) = delete;

  Sig* get() const {
    if (!resolved_.load(std::memory_order_acquire)) {
      addr_.store(SystemProc(dll_, name_), std::memory_order_relaxed);
      resolved_.store(true, std::memory_order_release);
    }
    return reinterpret_cast<Sig*>(addr_.load(std::memory_order_relaxed));
  }
  explicit operator bool() const { return get() != nullptr; }
  const char* name() const { return name_; }

  // Calls the function; only after checking that it exists.
  template <typename... A>
  decltype(auto) operator()(A&&... args) const {
    return get()(std::forward<A>(args)...);
  }

 private:
  Dll dll_;
  const char* name_;
  mutable std::atomic<void*> addr_{nullptr};
  mutable std::atomic<bool> resolved_{false};
};

// Each of `fns` present, or the error naming the first one missing.
template <typename... F>
Result<> Need(const F&... fns) {
  const char* missing = nullptr;
  ((missing == nullptr && !fns ? (missing = fns.name(), 0) : 0), ...);
  if (missing != nullptr) return Fail(MissingFunctionText(missing));
  return {};
}

// UTF-16 to UTF-8 and back (util/utf8.h): invalid input is replaced with
// U+FFFD, never refused.
std::string Utf8(const wchar_t* text, int length);
std::wstring Wide(const std::string& text);

// The system's own text for error `code` (FormatMessage, without the line
// break at its end), or "error N" when it has none.
std::string SystemErrorText(DWORD code);

// A window's id as the provider gives it (window handles fit in 32 bits),
// and the handle of an id.
inline std::uint32_t WindowId(HWND h) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(h));
}
inline HWND WindowHandle(std::uint32_t id) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id));
}

}  // namespace corvane::platform::win
