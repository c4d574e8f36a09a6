// A blocking WebSocket client over TCP with per-read time-outs.
#pragma once

#include <chrono>
#include <memory>
#include <string>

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
};

}  // namespace corvane::client
