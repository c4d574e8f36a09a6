// Helpers for tests that run cmd.exe under a real pseudo-console.
//
// Under Wine a pseudo-console child writes to its parent's standard handles
// instead of the console when those are pipes or files: these tests run
// with a terminal as their standard handles (CTest starts them through
// script).
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pty/backend.h"
#include "pty/shell_env.h"

namespace corvane::pty::testing {

// Generous: Wine starts programs slowly on a loaded machine.
inline constexpr auto kWait = std::chrono::seconds(30);

inline bool UnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

inline StartOptions Cmd(std::string script) {
  StartOptions o;
  o.program = "cmd.exe";
  o.args = {"/c", std::move(script)};
  o.cols = 200;
  o.rows = 40;
  o.env = EnrichedEnv();
  return o;
}

// A started backend with its reading thread: everything read is collected
// until the end of the output.
class Running {
 public:
  explicit Running(std::unique_ptr<PtyBackend> b) : b_(std::move(b)) {
    reader_ = std::thread([this] {
      std::vector<std::uint8_t> buf(16384);
      for (;;) {
        auto n = b_->Read(buf);
        std::lock_guard lock(mu_);
        if (!n) {
          end_ = n.error().text;
          break;
        }
        out_.append(reinterpret_cast<const char*>(buf.data()), *n);
        cv_.notify_all();
      }
      cv_.notify_all();
    });
  }
  ~Running() {
    (void)b_->Kill();
    if (reader_.joinable()) reader_.join();
    (void)b_->Close();
  }

  PtyBackend& backend() { return *b_; }

  // Waits until the output holds `needle` (true) or has ended without it.
  bool WaitFor(std::string_view needle) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWait, [&] {
      return out_.find(needle) != std::string::npos || !end_.empty();
    }) && out_.find(needle) != std::string::npos;
  }

  // Joins the reader (the output has ended) and answers all output.
  std::string ReadToEnd() {
    if (reader_.joinable()) reader_.join();
    std::lock_guard lock(mu_);
    return out_;
  }
  std::string EndError() {
    std::lock_guard lock(mu_);
    return end_;
  }

  bool Write(std::string_view s) {
    return b_->Write({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}).has_value();
  }

 private:
  std::unique_ptr<PtyBackend> b_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_, end_;
};

}  // namespace corvane::pty::testing
