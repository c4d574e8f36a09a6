// The threads of a window source's streams: one thread per stream, each
// ended by its owner's stop token or by Close, whichever comes first.
//
// Finished threads are joined and forgotten at the next Check. Close stops
// every thread, waits for all of them and makes later starts fail.
//
// Any thread. Portable: no platform header.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

#include "util/error.h"

namespace corvane::platform {

class StreamThreads {
 public:
  StreamThreads() = default;
  ~StreamThreads() { Close(); }
  StreamThreads(const StreamThreads&) = delete;
  StreamThreads& operator=(const StreamThreads&) = delete;

  // Fails once closed; joins the threads that have finished.
  Result<> Check() {
    std::lock_guard lock(mu_);
    if (closed_) return Fail(kClosedText);
    reapLocked();
    return {};
  }

  // Runs `body(std::stop_token)` on a new thread unless closed. The token
  // it gets is stopped when `owner` is or when Close runs. Whatever `body`
  // holds must be released inside it for running() to count it gone.
  template <class Body>
  Result<> Start(std::stop_token owner, Body body) {
    auto stream = std::make_unique<Stream>();
    Stream* self = stream.get();
    std::lock_guard lock(mu_);
    if (closed_) return Fail(kClosedText);
    stream->thread = std::jthread(
        [self, owner = std::move(owner), body = std::move(body)](std::stop_token own) mutable {
          {
            std::stop_source ended;
            std::stop_callback byOwner(owner, [&] { ended.request_stop(); });
            std::stop_callback byClose(own, [&] { ended.request_stop(); });
            body(ended.get_token());
          }
          self->done = true;
        });
    streams_.push_back(std::move(stream));
    return {};
  }

  // Stops every thread and waits for it; later starts fail.
  void Close() {
    std::list<std::unique_ptr<Stream>> streams;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      streams.swap(streams_);
    }
    for (auto& s : streams) s->thread.request_stop();
    for (auto& s : streams) {
      if (s->thread.joinable()) s->thread.join();
    }
  }

  // Threads still running.
  int running() const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& s : streams_) n += s->done.load() ? 0 : 1;
    return n;
  }

 private:
  static constexpr const char* kClosedText = "the capture is closed";

  struct Stream {
    std::jthread thread;
    std::atomic<bool> done{false};
  };

  void reapLocked() {
    for (auto it = streams_.begin(); it != streams_.end();) {
      if ((*it)->done.load()) {
        (*it)->thread.join();
        it = streams_.erase(it);
      } else {
        ++it;
      }
    }
  }

  mutable std::mutex mu_;
  bool closed_ = false;
  std::list<std::unique_ptr<Stream>> streams_;
};

}  // namespace corvane::platform
