// A blocking WebSocket client over TCP with per-read time-outs.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/error.h"

namespace corvane::client {

class Transport {
 public:
  // `localAddress`, when not empty, is the source address the socket is
  // bound to before it connects (e.g. "127.0.0.2", for tests that need a
  // second loopback client).
  static Result<std::unique_ptr<Transport>> Dial(const std::string& host, int port,
                                                 std::chrono::milliseconds timeout,
                                                 const std::string& localAddress = {});
  virtual ~Transport() = default;
  virtual Result<> Write(std::string_view bytes, bool text) = 0;
  struct Frame {
    bool text = true;
    std::string data;
  };
  // An error when the connection closed or `timeout` passed.
  virtual Result<Frame> ReadFrame(std::chrono::milliseconds timeout) = 0;
  // Waits up to `timeout` for the next frame or for one of `fds` to become
  // readable. No frame is lost when a descriptor or the time-out ends the
  // wait: the read stays under way and the next read of either kind gets it.
  // The descriptors that became readable are added to `readable`.
  virtual Result<std::optional<Frame>> ReadFrameOrFds(std::span<const int> fds,
                                                      std::vector<int>& readable,
                                                      std::chrono::milliseconds timeout) = 0;
};

}  // namespace corvane::client
