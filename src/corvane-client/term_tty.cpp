// The only file of corvane-client that talks to the local terminal directly.
#include "term_tty.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace corvane::cli {

namespace {

// The mode to restore, for the crash handler; valid while savedValid is set.
termios saved;
volatile sig_atomic_t savedValid = 0;
int signalWrite = -1;

constexpr int kFatal[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kForwarded[] = {SIGWINCH, SIGTERM, SIGHUP, SIGINT, SIGQUIT};

void restoreOnCrash(int sig) {
  if (savedValid) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  signal(sig, SIG_DFL);
  raise(sig);
}

void forwardSignal(int sig) {
  const int keep = errno;
  if (signalWrite >= 0) {
    const auto b = static_cast<unsigned char>(sig);
    (void)!write(signalWrite, &b, 1);
  }
  errno = keep;
}

}  // namespace

bool IsWindowChange(std::uint8_t sig) { return sig == SIGWINCH; }

TermSize LocalTermSize(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return {};
  return {ws.ws_col, ws.ws_row};
}

RawMode::RawMode() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return;
  savedValid = 1;
  for (int sig : kFatal) signal(sig, restoreOnCrash);
  termios raw = saved;
  cfmakeraw(&raw);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
    savedValid = 0;
    return;
  }
  active_ = true;
}

RawMode::~RawMode() { Restore(); }

void RawMode::Restore() {
  if (!active_) return;
  active_ = false;
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  savedValid = 0;
  for (int sig : kFatal) signal(sig, SIG_DFL);
}

SignalPipe::SignalPipe() {
  int p[2];
  if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_ = p[0];
  signalWrite = p[1];
  struct sigaction sa {};
  sa.sa_handler = forwardSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : kForwarded) sigaction(sig, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

SignalPipe::~SignalPipe() {
  for (int sig : kForwarded) signal(sig, SIG_DFL);
  if (signalWrite >= 0) close(signalWrite);
  signalWrite = -1;
  if (read_ >= 0) close(read_);
}

std::span<const std::uint8_t> SignalPipe::Drain() {
  if (read_ < 0) return {};
  ssize_t n = read(read_, buf_, sizeof buf_);
  if (n <= 0) return {};
  return {buf_, static_cast<std::size_t>(n)};
}

std::optional<std::string_view> ReadInput(int fd, std::span<char> buf) {
  for (;;) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::string_view{};
    if (n <= 0) return std::nullopt;
    return std::string_view{buf.data(), static_cast<std::size_t>(n)};
  }
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace corvane::cli
