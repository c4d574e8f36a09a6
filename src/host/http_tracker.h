// Keeps the plain HTTP connections of the server, so a graceful stop can close
// the idle ones at once and give busy ones a grace period.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace corvane::host {

class HttpTracker {
 public:
  // Registers a connection with a function that closes its socket (from any
  // thread). Answers its key.
  std::uint64_t add(std::function<void()> closer);
  void remove(std::uint64_t key);
  void setBusy(std::uint64_t key, bool busy);
  bool stopping() const;

  // Stops: idle connections close now; busy ones get `grace`, then close.
  // Answers false when the grace period ran out.
  bool stopAll(std::chrono::milliseconds grace);

 private:
  struct Entry {
    std::function<void()> closer;
    bool busy = false;
  };
  mutable std::mutex mu_;
  std::map<std::uint64_t, Entry> conns_;
  std::uint64_t next_ = 1;
  bool stopping_ = false;
};

}  // namespace corvane::host
