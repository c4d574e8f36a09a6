#include <cstdlib>

#include "auth/store.h"

namespace corvane::auth {
namespace fs = std::filesystem;

fs::path DefaultConfigDir() {
#ifdef _WIN32
  const wchar_t* appData = _wgetenv(L"AppData");
  if (appData && *appData) return fs::path(appData) / "corvane";
  const wchar_t* home = _wgetenv(L"USERPROFILE");
  return fs::path(home ? home : L"") / ".corvane";
#else
  // $XDG_CONFIG_HOME must be absolute to count; else ~/.config.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "corvane";
  if (!(xdg && *xdg) && home && *home) return fs::path(home) / ".config" / "corvane";
  return fs::path(home ? home : "") / ".corvane";
#endif
}

}  // namespace corvane::auth
