// Runs one envelope through a router on a test's own event loop.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "conn/router.h"
#include "conn/session.h"
#include "protocol/envelope.h"

namespace corvane::testing {

// Until the loop has nothing left to do.
inline void DispatchAndRun(boost::asio::io_context& ioc, conn::Router& router, conn::Session& s,
                           protocol::Envelope env) {
  boost::asio::co_spawn(
      ioc,
      [&router, &s, env = std::move(env)]() mutable -> boost::asio::awaitable<void> {
        co_await router.dispatch(s, env);
      },
      boost::asio::detached);
  ioc.run();
  ioc.restart();
}

// Until the dispatch has ended, running only what is ready: for a loop whose
// timers (a stream's statistics, a watcher's tick) never let it run dry.
inline void DispatchPolling(boost::asio::io_context& ioc, conn::Router& router, conn::Session& s,
                            protocol::Envelope env) {
  bool done = false;
  boost::asio::co_spawn(
      ioc,
      [&router, &s, &done, env = std::move(env)]() mutable -> boost::asio::awaitable<void> {
        co_await router.dispatch(s, env);
        done = true;
      },
      boost::asio::detached);
  while (!done) {
    ioc.restart();
    ioc.poll();
  }
}

}  // namespace corvane::testing
