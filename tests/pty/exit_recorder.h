// The exit callbacks a pty::Manager made, for tests on either backend.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pty/manager.h"

namespace corvane::pty::testing {

class ExitRecorder {
 public:
  // `patience`: how long wait() waits for an exit.
  explicit ExitRecorder(std::chrono::steady_clock::duration patience) : patience_(patience) {}

  ExitFn fn() {
    return [this](const std::string& id, std::int64_t code) {
      std::lock_guard lock(mu_);
      codes_.emplace_back(id, code);
      cv_.notify_all();
    };
  }
  // The code of `id`'s exit, waiting for it.
  std::optional<std::int64_t> wait(const std::string& id) {
    std::unique_lock lock(mu_);
    std::optional<std::int64_t> got;
    cv_.wait_for(lock, patience_, [&] {
      for (auto& [i, c] : codes_) {
        if (i == id) got = c;
      }
      return got.has_value();
    });
    return got;
  }
  std::size_t count(const std::string& id) {
    std::lock_guard lock(mu_);
    return std::count_if(codes_.begin(), codes_.end(), [&](auto& e) { return e.first == id; });
  }

 private:
  const std::chrono::steady_clock::duration patience_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::int64_t>> codes_;
};

}  // namespace corvane::pty::testing
