// Runs a blocking function on the task pool and resumes the awaiting
// coroutine on its own executor with the result: for provider calls and
// file writes that must not hold an event loop.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>
#include <utility>

#include "conn/task_pool.h"

namespace corvane::conn {

// `f` is taken by reference and moved from: pass a named function object.
// g++ 12 destroys non-trivial temporaries of a co_await expression twice, so
// every object with a destructor here is a named local. A void function
// answers true once it has run.
template <class F, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<std::conditional_t<std::is_void_v<R>, bool, R>> awaitOnPool(TaskPool& pool,
                                                                                   F& f) {
  if constexpr (std::is_void_v<R>) {
    // co_spawn keeps the task object alive until its coroutine has finished.
    auto task = [fn = std::move(f)]() mutable -> boost::asio::awaitable<bool> {
      fn();
      co_return true;
    };
    auto op = boost::asio::co_spawn(pool.pool(), std::move(task), boost::asio::use_awaitable);
    co_return co_await std::move(op);
  } else {
    auto task = [fn = std::move(f)]() mutable -> boost::asio::awaitable<R> { co_return fn(); };
    auto op = boost::asio::co_spawn(pool.pool(), std::move(task), boost::asio::use_awaitable);
    co_return co_await std::move(op);
  }
}

}  // namespace corvane::conn
