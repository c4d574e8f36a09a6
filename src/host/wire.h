// The carrier of one connection's messages: a WebSocket today, a data
// channel later. Every member runs on the connection's loop, one read and one
// write at a time.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "util/error.h"

namespace corvane::host {

class Wire {
 public:
  struct Message {
    bool text = false;
    // Valid until the next read.
    std::span<const std::uint8_t> data;
  };

  virtual ~Wire() = default;

  virtual boost::asio::awaitable<Result<Message>> read() = 0;
  virtual boost::asio::awaitable<Result<>> write(bool text, std::span<const std::uint8_t> data) = 0;
  // The largest message read() accepts; a larger one fails the read.
  virtual void setReadLimit(std::size_t bytes) = 0;
  // Called on the loop for every pong the peer sends.
  virtual void onPong(std::function<void()> fn) = 0;
  // Ends the connection: pending and later reads and writes fail.
  virtual void close() = 0;
  // Drops the read buffer so a large message's memory goes back.
  virtual void releaseBuffers() = 0;

  virtual std::string remoteAddr() const = 0;
  virtual boost::asio::any_io_executor executor() = 0;
};

}  // namespace corvane::host
