// The seam between terminal sessions and the operating system: one process
// running under a pseudo-terminal, and the few facts about the user that the
// terminal's defaults need. Each system has one source that defines
// everything declared here (backend_posix.cpp, on Windows backend_conpty.cpp);
// no other file of this module includes a system header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace corvane::pty {

// The error text with which Read reports the end of the output: the process
// and everything else that held the terminal are gone, or the backend was
// killed or closed.
inline constexpr std::string_view kEndOfOutput = "EOF";
inline bool IsEndOfOutput(const Error& e) { return e.text == kEndOfOutput; }

// Write's error when the program does not take its input and accepting the
// new bytes would let more than kInputLimit bytes wait for it.
inline constexpr std::string_view kInputFullText = "terminal input is full";
// The most input that waits for a program that is not reading, beyond what
// the terminal itself holds.
inline constexpr std::size_t kInputLimit = std::size_t{1} << 20;

// One process under a pseudo-terminal.
//
// Read is called by one reading thread only; Write, Resize and Kill may come
// from any thread at the same time as Read. Close must not run while a Read
// is in progress (the reading thread calls it when it is done). Wait may be
// called from any number of threads; all get the same code.
class PtyBackend {
 public:
  virtual ~PtyBackend() = default;

  // Hangs up the terminal and releases it. No error; may be called more
  // than once. Later calls of Read answer kEndOfOutput, of Write and Resize
  // an error.
  virtual Result<> Close() = 0;
  // Ends the process and everything it started on this terminal, and ends
  // the output (a blocked Read returns kEndOfOutput). No error when the
  // process has already ended.
  virtual Result<> Kill() = 0;
  // Blocks until output is there and copies at most buf.size() bytes of it.
  // A count of 0 with no error may happen and means nothing. The end of the
  // output is the error kEndOfOutput.
  virtual Result<std::size_t> Read(std::span<std::uint8_t> buf) = 0;
  // Sets the terminal's size; 0 counts as 1.
  virtual Result<> Resize(std::uint16_t cols, std::uint16_t rows) = 0;
  // Blocks until the process has ended and answers its exit code: its exit
  // status, or 128 + N when signal N ended it, or -1 if it cannot be known.
  virtual std::int64_t Wait() = 0;
  // Accepts all of `data` or none of it, without waiting for the program to
  // read: what the terminal does not take at once waits, and is written in
  // order while the output is being read. Answers data.size() when accepted;
  // kInputFullText, with nothing of `data` written, when more than
  // kInputLimit bytes would wait. Writes from several threads keep the order
  // in which the calls were made. Once the process has ended or Kill or
  // Close has run, waiting input is dropped and Write answers an error.
  virtual Result<std::size_t> Write(std::span<const std::uint8_t> data) = 0;
};

struct StartOptions {
  std::string program;            // a path, or a name looked up on env's PATH
  std::vector<std::string> args;  // after the program
  std::string cwd;                // empty: the service's own
  std::uint16_t cols = 0, rows = 0;
  std::vector<std::string> env;  // name=value; the process gets exactly these
};

// Starts a process under a new pseudo-terminal as the leader of its own
// session with the terminal as its controlling terminal and its standard
// input, output and error; it inherits no other descriptor. A program that
// is not found or cannot run fails here with the reason, leaving nothing
// behind.
Result<std::unique_ptr<PtyBackend>> StartPty(const StartOptions& opts);

using StartFn = std::function<Result<std::unique_ptr<PtyBackend>>(const StartOptions&)>;

// The user facts of this system.
// The service's environment as name=value entries, in their order.
std::vector<std::string> HostEnvironment();
// The user's login shell from the user database; empty if unknown.
std::string UserLoginShell();
// The home folder: $HOME, else from the user database; empty if unknown.
std::string UserHomeDir();
// Whether `path` names a file that this user may execute.
bool IsExecutableFile(const std::string& path);

}  // namespace corvane::pty
