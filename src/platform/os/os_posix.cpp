#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <string>

#include "platform/os/os.h"

namespace corvane::platform::os {

namespace fs = std::filesystem;

const char* OSName() {
#if defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

const char* ArchName() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

bool LocalTime(std::time_t t, std::tm& out) {
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return false;
  out = tm;
  return true;
}

bool SyncFile(std::FILE* f) { return fsync(fileno(f)) == 0; }

fs::path UserConfigDir(std::string_view app) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / app;
  if (!(xdg && *xdg) && home && *home) return fs::path(home) / ".config" / app;
  return fs::path(home ? home : "") / ("." + std::string(app));
}

bool ModeBitsMeanAccess() { return true; }

void ReleaseFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

std::optional<std::uint64_t> RaiseFileLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return std::nullopt;
  if (lim.rlim_cur != lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    // Some systems refuse an unlimited soft limit for files (macOS wants at
    // most OPEN_MAX); the old limit then stays.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  return static_cast<std::uint64_t>(lim.rlim_cur);
}

void SetTcpKeepAlive(std::intptr_t s, std::chrono::seconds period) {
  int fd = static_cast<int>(s);
  int on = 1;
  int secs = static_cast<int>(period.count());
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
#if defined(__APPLE__)
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPALIVE, &secs, sizeof secs);
#else
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
#endif
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}

}  // namespace corvane::platform::os
