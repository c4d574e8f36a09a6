// The handler table of one admitted connection: message type → payload
// record, handler and where the handler runs.
//
// Features register their handlers when the connection is admitted (see
// feature.h); the connection's reader hands every decoded envelope to
// dispatch. A payload that does not decode into its record drops the
// message without an answer, unless the handler asked for a default record
// instead. Types nobody registered are ignored.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cassert>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "conn/session.h"
#include "conn/task_pool.h"
#include "protocol/envelope.h"
#include "protocol/json.h"

namespace corvane::conn {

enum class RunOn {
  kReader,  // on the reader, before the next message is read (in order)
  kTask,    // as a task of its own on the connection's loop; the reader goes on
  kPool,    // blocking work on the task pool; the reader goes on
};

enum class BadPayload {
  kDrop,     // the message is dropped without an answer
  kDefault,  // the handler runs with a default-constructed record
};

// One decoded message. Handlers take it by const reference; it stays alive
// until the handler has finished.
template <class P>
struct Request {
  std::string requestId;
  P payload;
};

class Router {
 public:
  explicit Router(TaskPool& pool) : pool_(pool) {}
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Registers the handler of `type`. For kReader and kTask `fn` is
  // `awaitable<void>(const Request<P>&)` (kReader also takes a plain
  // `void(const Request<P>&)`); for kPool it is `void(const Request<P>&)`
  // and may block. P = protocol::RawJson takes the payload as it came.
  // A second registration of a type replaces the first.
  template <class P, class F>
  void on(std::string_view type, RunOn where, F fn, BadPayload bad = BadPayload::kDrop);

  // Routes one envelope; a handler may take its payload. Runs on the
  // connection's loop.
  boost::asio::awaitable<void> dispatch(Session& s, protocol::Envelope& env);

  bool handles(std::string_view type) const { return handlers_.contains(type); }

 private:
  using Entry = std::function<boost::asio::awaitable<void>(Session&, protocol::Envelope&)>;

  template <class P>
  static std::optional<Request<P>> decode(protocol::Envelope& env, BadPayload bad) {
    Request<P> req{env.request_id, {}};
    if constexpr (std::is_same_v<P, protocol::RawJson>) {
      req.payload = std::move(env.payload);  // a large payload is held once
    } else {
      auto p = protocol::FromJson<P>(env.payload.text);
      if (p) {
        req.payload = std::move(*p);
      } else if (bad == BadPayload::kDrop) {
        return std::nullopt;
      }
    }
    return req;
  }

  TaskPool& pool_;
  std::map<std::string, Entry, std::less<>> handlers_;
};

template <class P, class F>
void Router::on(std::string_view type, RunOn where, F fn, BadPayload bad) {
  using R = std::invoke_result_t<F&, const Request<P>&>;
  constexpr bool kAwaits = !std::is_void_v<R>;
  auto shared = std::make_shared<F>(std::move(fn));
  Entry entry;
  if (where == RunOn::kPool) {
    assert(!kAwaits && "a pool handler is a plain blocking function");
    entry = [this, shared, bad](Session& s,
                                protocol::Envelope& env) -> boost::asio::awaitable<void> {
      if constexpr (!kAwaits) {
        auto req = decode<P>(env, bad);
        if (!req) co_return;
        pool_.post([keep = s.keepAlive(), shared, r = std::move(*req)] { (*shared)(r); });
      }
      co_return;
    };
  } else if (where == RunOn::kTask) {
    assert(kAwaits && "a task handler is a coroutine");
    entry = [shared, bad](Session& s, protocol::Envelope& env) -> boost::asio::awaitable<void> {
      if constexpr (kAwaits) {
        auto req = decode<P>(env, bad);
        if (!req) co_return;
        auto task = [keep = s.keepAlive(), shared,
                     r = std::move(*req)]() -> boost::asio::awaitable<void> {
          co_await (*shared)(r);
        };
        boost::asio::co_spawn(s.executor(), std::move(task), boost::asio::detached);
      }
      co_return;
    };
  } else {
    entry = [shared, bad](Session&, protocol::Envelope& env) -> boost::asio::awaitable<void> {
      auto req = decode<P>(env, bad);
      if (!req) co_return;
      if constexpr (kAwaits) {
        co_await (*shared)(*req);
      } else {
        (*shared)(*req);
      }
    };
  }
  handlers_[std::string(type)] = std::move(entry);
}

}  // namespace corvane::conn
