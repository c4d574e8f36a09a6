// winsock2.h must come before windows.h, and both before mstcpip.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <mstcpip.h>
#include <io.h>
#include <fcntl.h>
// clang-format on

#include <cstdlib>
#include <string>

#include "platform/os/os.h"

namespace corvane::platform::os {

namespace fs = std::filesystem;

const char* OSName() { return "windows"; }

// Chosen when compiling, so it names the processor the program was built for: an amd64 build under
// emulation still says "amd64".
const char* ArchName() {
#if defined(_M_X64) || defined(__x86_64__)
  return "amd64";
#elif defined(_M_ARM64) || defined(__aarch64__)
  return "arm64";
#elif defined(_M_IX86) || defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

bool LocalTime(std::time_t t, std::tm& out) {
  std::tm tm{};
  // The Windows variant takes the result first and answers 0 on success. Converting into a local
  // copy keeps `out` untouched on failure.
  if (localtime_s(&tm, &t) != 0) return false;
  out = tm;
  return true;
}

// Only what has left the stdio buffer reaches the disk this way, hence the fflush that callers do
// first.
bool SyncFile(std::FILE* f) { return _commit(_fileno(f)) == 0; }

std::FILE* OpenStdFile(const fs::path& p, const char* mode) {
  // Mode strings such as "rb" are plain ASCII, so widening them character by character is exact.
  const std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(p.c_str(), wmode.c_str());
}

std::error_code MoveFileReplacing(const fs::path& from, const fs::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Keeps the raw Windows error number under the system category.
    return {static_cast<int>(GetLastError()), std::system_category()};
  }
  return {};
}

fs::path UserConfigDir(std::string_view app) {
  const fs::path name(std::string{app});
  const wchar_t* appData = _wgetenv(L"AppData");
  if (appData && *appData) return fs::path(appData) / name;
  const wchar_t* home = _wgetenv(L"USERPROFILE");
  return fs::path(home ? home : L"") / ("." + std::string(app));
}

void UseBinaryStdio() {
  // Flushed first, so that text already buffered still goes out under the old mode; _setmode
  // affects the writes that follow.
  std::fflush(stdout);
  std::fflush(stderr);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

// An empty value removes the variable, from the C runtime's copy and from
// the process's own block that CreateProcess passes on.
void UnsetEnv(const char* name) { _putenv_s(name, ""); }

bool ModeBitsMeanAccess() { return false; }

// The Windows heap returns freed pages by itself.
void ReleaseFreeMemory() {}

std::optional<std::uint64_t> RaiseFileLimit() { return std::nullopt; }

void SetTcpKeepAlive(std::intptr_t s, std::chrono::seconds period) {
  tcp_keepalive ka{};
  ka.onoff = 1;
  // Windows wants milliseconds: a period of 30 seconds becomes 30000, both for the idle time
  // before the first probe and for the gap between probes.
  ka.keepalivetime = static_cast<ULONG>(period.count() * 1000);
  ka.keepaliveinterval = static_cast<ULONG>(period.count() * 1000);
  DWORD ret = 0;
  WSAIoctl(static_cast<SOCKET>(s), SIO_KEEPALIVE_VALS, &ka, sizeof ka, nullptr, 0, &ret, nullptr,
           nullptr);
}

std::string StartDetached(const std::string& program, const std::vector<std::string>&) {
  return "start " + program + ": starting desktop programs is not supported on this host yet";
}

}  // namespace corvane::platform::os
