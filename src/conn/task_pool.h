// The pool that runs blocking work (provider calls, file writes, process
// starts) so that no event loop ever waits for it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace boost::asio {
class thread_pool;
}

namespace corvane::conn {

class TaskPool {
 public:
  explicit TaskPool(std::size_t threads);
  ~TaskPool();  // joins
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Runs `fn` on a pool thread. Any thread.
  void post(std::function<void()> fn);
  // Ends the pool: queued work that has not started is dropped; running work
  // finishes. Then join() waits for it.
  void stop();
  void join();

  boost::asio::thread_pool& pool() { return *pool_; }

 private:
  std::unique_ptr<boost::asio::thread_pool> pool_;
};

}  // namespace corvane::conn
