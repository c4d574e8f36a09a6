// The local terminal of an interactive attachment: raw mode that is undone
// on every way out (return, error, a terminating signal, a crash), the
// window size, and the signals that matter turned into bytes on a pipe so
// that the client's one loop can wait for them beside its input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace corvane::cli {

struct TermSize {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
};

// The size of the terminal on `fd`; 0 x 0 when it is none.
TermSize LocalTermSize(int fd);

// Raw mode on standard input while it lives, when standard input is a
// terminal; the earlier mode comes back in the destructor, and from a
// handler when the process dies of a signal that would leave it raw.
class RawMode {
 public:
  RawMode();
  ~RawMode();
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  bool active() const { return active_; }
  // Puts the earlier mode back now (before printing a last line).
  void Restore();

 private:
  bool active_ = false;
};

// SIGWINCH, SIGTERM, SIGHUP, SIGINT and SIGQUIT written as one byte each
// (the signal number) to a pipe while it lives; SIGPIPE ignored.
class SignalPipe {
 public:
  SignalPipe();
  ~SignalPipe();
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;
  int fd() const { return read_; }
  // The signals that arrived since the last call, without waiting.
  std::span<const std::uint8_t> Drain();

 private:
  int read_ = -1;
  std::uint8_t buf_[64];
};

bool IsWindowChange(std::uint8_t sig);

// Reads what `fd` has now (it was reported readable): the bytes (none when
// nothing was there after all), or nullopt at the end of the input.
std::optional<std::string_view> ReadInput(int fd, std::span<char> buf);
// Writes all of `data` to `fd`; false on an error.
bool WriteAll(int fd, std::string_view data);

}  // namespace corvane::cli
