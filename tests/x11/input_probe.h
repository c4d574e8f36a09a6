// The corvane_input_probe program from a test: spawn it on a display, read
// the events its window reported.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"
#include "x11/xvfb.h"

namespace corvane::testing {

class InputProbe {
 public:
  struct Geometry {
    int width = 300, height = 200, x = 100, y = 100;
  };

  static Result<std::unique_ptr<InputProbe>> Spawn(const std::string& display, Geometry g,
                                                   const std::string& title = "input probe") {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Fail("pipe");
    auto pid =
        SpawnProcess({CORVANE_BIN_DIR "/corvane_input_probe", display, std::to_string(g.width),
                      std::to_string(g.height), std::to_string(g.x), std::to_string(g.y), title},
                     {}, fds[1]);
    ::close(fds[1]);
    if (!pid) {
      ::close(fds[0]);
      return std::unexpected(pid.error());
    }
    std::unique_ptr<InputProbe> p(new InputProbe(*pid, fds[0]));
    auto ready = p->WaitFor("ready ");
    if (!ready) return Fail("corvane_input_probe did not get ready");
    p->id_ = static_cast<std::uint32_t>(std::stoul(ready->substr(6), nullptr, 16));
    return p;
  }

  ~InputProbe() {
    Close();
    ::close(out_);
  }
  InputProbe(const InputProbe&) = delete;
  InputProbe& operator=(const InputProbe&) = delete;

  std::uint32_t id() const { return id_; }

  // The next line, or nothing within `timeout`.
  std::optional<std::string> Next(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto nl = pending_.find('\n'); nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Lines up to and including the first that starts with `prefix`; the
  // ones before it are kept in skipped().
  std::optional<std::string> WaitFor(const std::string& prefix,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    skipped_.clear();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = Next(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (!line) return std::nullopt;
      if (line->rfind(prefix, 0) == 0) return line;
      skipped_.push_back(*line);
    }
    return std::nullopt;
  }
  const std::vector<std::string>& skipped() const { return skipped_; }

  void Close() {
    if (pid_ > 0) StopProcess(pid_);
    pid_ = -1;
  }

 private:
  InputProbe(pid_t pid, int out) : pid_(pid), out_(out) {}
  pid_t pid_ = -1;
  int out_ = -1;
  std::uint32_t id_ = 0;
  std::string pending_;
  std::vector<std::string> skipped_;
};

}  // namespace corvane::testing
