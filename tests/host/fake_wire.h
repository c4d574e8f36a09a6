// An in-memory Wire for connection tests, on the test's own io_context.
//
// The test pushes inbound messages, can hold every write (it never completes
// until released or the wire closes) or make writes fail, and reads back what
// was written. close() ends a pending read or write with an error, as the
// WebSocket does. The coroutines run on the wire's executor (one thread); the
// test-side members are safe from any thread: they change state under a lock
// and wake the coroutines through the executor.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/wire.h"

namespace corvane::testing {

class FakeWire final : public host::Wire {
 public:
  struct Written {
    bool text = false;
    std::string data;
    bool operator==(const Written&) const = default;
  };

  explicit FakeWire(boost::asio::any_io_executor ex, std::string remote = "127.0.0.1:40000")
      : ex_(std::move(ex)), remote_(std::move(remote)), readWake_(ex_), writeWake_(ex_) {}

  // ---- the test's side ----

  void pushText(std::string m) { push(true, std::move(m)); }
  void pushBinary(std::string m) { push(false, std::move(m)); }
  // While held, writes wait (and count in writesWaiting) until released.
  void holdWrites(bool hold) {
    {
      std::lock_guard lock(mu_);
      holdWrites_ = hold;
    }
    wake(writeWake_);
  }
  // Non-empty: every later write fails with this text; empty: writes succeed.
  void failWrites(std::string text) {
    std::lock_guard lock(mu_);
    writeError_ = std::move(text);
  }
  // Runs on the closing thread, after the wire counts as closed.
  void setOnClose(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    onClose_ = std::move(fn);
  }
  // The peer answers a ping: runs the onPong callback on the loop.
  void pong() {
    boost::asio::post(ex_, [this, alive = std::weak_ptr<int>(alive_)] {
      if (!alive.lock()) return;
      std::function<void()> fn;
      {
        std::lock_guard lock(mu_);
        fn = onPong_;
      }
      if (fn) fn();
    });
  }

  std::vector<Written> written() const {
    std::lock_guard lock(mu_);
    return written_;
  }
  int writesWaiting() const {
    std::lock_guard lock(mu_);
    return writesWaiting_;
  }
  bool isClosed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  std::size_t readLimit() const {
    std::lock_guard lock(mu_);
    return readLimit_;
  }
  int releases() const {
    std::lock_guard lock(mu_);
    return releases_;
  }

  // ---- host::Wire ----

  boost::asio::awaitable<Result<Message>> read() override {
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (closed_) co_return Fail("fake wire: closed");
        if (!inbound_.empty()) {
          auto [text, data] = std::move(inbound_.front());
          inbound_.pop_front();
          if (data.size() > readLimit_) co_return Fail("fake wire: message too big");
          current_ = std::move(data);
          co_return Message{
              text, {reinterpret_cast<const std::uint8_t*>(current_.data()), current_.size()}};
        }
      }
      co_await sleepOn(readWake_);
    }
  }

  boost::asio::awaitable<Result<>> write(bool text, std::span<const std::uint8_t> data) override {
    bool counted = false;
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (closed_ || !writeError_.empty() || !holdWrites_) {
          if (counted) --writesWaiting_;
          if (closed_) co_return Fail("fake wire: closed");
          if (!writeError_.empty()) co_return Fail(writeError_);
          written_.push_back({text, std::string(data.begin(), data.end())});
          co_return Result<>{};
        }
        if (!counted) ++writesWaiting_;
        counted = true;
      }
      co_await sleepOn(writeWake_);
    }
  }

  void setReadLimit(std::size_t bytes) override {
    std::lock_guard lock(mu_);
    readLimit_ = bytes;
  }
  void onPong(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    onPong_ = std::move(fn);
  }
  void close() override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
      hook = onClose_;
    }
    wake(readWake_);
    wake(writeWake_);
    if (hook) hook();
  }
  void releaseBuffers() override {
    std::lock_guard lock(mu_);
    ++releases_;
  }
  std::string remoteAddr() const override { return remote_; }
  boost::asio::any_io_executor executor() override { return ex_; }

 private:
  void push(bool text, std::string m) {
    {
      std::lock_guard lock(mu_);
      inbound_.emplace_back(text, std::move(m));
    }
    wake(readWake_);
  }
  // The timer is only touched on the loop, so a wake-up posted after the
  // state changed cannot slip between a coroutine's check and its wait.
  void wake(boost::asio::steady_timer& t) {
    boost::asio::post(ex_, [&t, alive = std::weak_ptr<int>(alive_)] {
      if (alive.lock()) t.cancel();
    });
  }
  static boost::asio::awaitable<void> sleepOn(boost::asio::steady_timer& t) {
    t.expires_at(boost::asio::steady_timer::time_point::max());
    (void)co_await t.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }

  boost::asio::any_io_executor ex_;
  const std::string remote_;
  boost::asio::steady_timer readWake_;
  boost::asio::steady_timer writeWake_;

  mutable std::mutex mu_;
  std::deque<std::pair<bool, std::string>> inbound_;
  std::string current_;  // the last message read; valid until the next read
  std::vector<Written> written_;
  std::size_t readLimit_ = SIZE_MAX;
  bool holdWrites_ = false;
  std::string writeError_;
  int writesWaiting_ = 0;
  bool closed_ = false;
  int releases_ = 0;
  std::function<void()> onClose_;
  std::function<void()> onPong_;
  // Posted wake-ups find the wire gone once it was destroyed.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace corvane::testing
