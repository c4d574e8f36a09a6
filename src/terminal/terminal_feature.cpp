#include "terminal/terminal_feature.h"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <utility>
#include <vector>

#include "catalog/registry.h"
#include "conn/pool_await.h"
#include "protocol/json.h"
#include "protocol/message_types.h"
#include "pty/manager.h"
#include "pty/output_queue.h"
#include "pty/session.h"

namespace corvane::terminal {

namespace asio = boost::asio;
namespace msg = protocol::msg;

namespace {

// Chunks waiting together in a queue go out as one term_output, closed once
// it holds this many bytes (a chunk is at most 16 KiB): fewer envelopes to
// seal and frame when output comes faster than the client reads.
constexpr std::size_t kMaxOutputMessage = 32 * 1024;
// Terminal output of a connection waits while its control queue (256
// places) holds this many envelopes: answers and broadcasts always find room
// (a broadcast that finds none closes the connection), and a slow client
// costs the host at most this many envelopes besides its session queue.
constexpr std::size_t kOutputQueueShare = 64;
// A control queue that stays that full this long counts as a failed send.
constexpr auto kSaturated = std::chrono::seconds(3);
constexpr auto kRoomPoll = std::chrono::milliseconds(1);

protocol::RawJson outputPayload(const std::string& sessionID, protocol::Bytes data) {
  return protocol::RawJson{protocol::ToJson(protocol::TermDataPayload{sessionID, std::move(data)})};
}

protocol::RawJson errorPayload(std::string_view code, std::string_view text) {
  return protocol::RawJson{
      protocol::ToJson(protocol::ErrorPayload{std::string(code), std::string(text)})};
}

// Wakes a forwarding coroutine from the session's reading thread: the flag
// is set before the timer is cancelled on the loop, so a wake-up that comes
// between the coroutine's last look at the queue and its wait is not lost.
struct Waker {
  explicit Waker(const asio::any_io_executor& ex) : exec(ex), timer(ex) {}
  asio::any_io_executor exec;
  asio::steady_timer timer;
  std::atomic<bool> pending{false};
};

Deps depsFrom(const conn::Services& svc) {
  Deps d;
  d.terminals = svc.terminals;
  if (svc.catalog != nullptr) {
    d.resolveCLICommand = [c = svc.catalog](std::string_view preset) {
      return c->ResolveCLICommand(preset);
    };
  }
  return d;
}

}  // namespace

TerminalFeature::TerminalFeature(const conn::FeatureContext& ctx)
    : TerminalFeature(ctx, depsFrom(ctx.services)) {}

TerminalFeature::TerminalFeature(const conn::FeatureContext& ctx, Deps deps)
    : s_(ctx.session), svc_(ctx.services), deps_(std::move(deps)) {
  if (deps_.terminals == nullptr) return;  // a host without terminals ignores the family
  exitSink_ = std::make_shared<ExitSink>();
  exitSink_->feature = this;
  removeExitListener_ = deps_.terminals->AddExitListener(
      [sink = exitSink_](const std::string& id, std::int64_t code) {
        std::lock_guard lock(sink->mu);
        if (sink->feature != nullptr) sink->feature->sessionExited(id, code);
      });
  auto& r = ctx.router;
  r.on<protocol::TermCreateRequest>(
      msg::kTermCreate, conn::RunOn::kTask,
      [this](const conn::Request<protocol::TermCreateRequest>& q) { return create(q); });
  r.on<protocol::TermAttachRequest>(msg::kTermAttach, conn::RunOn::kReader,
                                    [this](const conn::Request<protocol::TermAttachRequest>& q) {
                                      return attach(q.payload.session_id, q.payload.cols,
                                                    q.payload.rows);
                                    });
  r.on<protocol::TermDetachRequest>(msg::kTermDetach, conn::RunOn::kReader,
                                    [this](const conn::Request<protocol::TermDetachRequest>& q) {
                                      detach(q.payload.session_id);
                                    });
  r.on<protocol::TermDataPayload>(
      msg::kTermInput, conn::RunOn::kReader,
      [this](const conn::Request<protocol::TermDataPayload>& q) { input(q.payload); });
  r.on<protocol::TermResizeRequest>(
      msg::kTermResize, conn::RunOn::kReader,
      [this](const conn::Request<protocol::TermResizeRequest>& q) { resize(q.payload); });
  r.on<protocol::TermKillRequest>(
      msg::kTermKill, conn::RunOn::kReader,
      [this](const conn::Request<protocol::TermKillRequest>& q) { return kill(q); });
}

TerminalFeature::~TerminalFeature() { close(); }

void TerminalFeature::close() {
  if (exitSink_) {
    std::lock_guard lock(exitSink_->mu);
    exitSink_->feature = nullptr;
  }
  if (auto remove = std::exchange(removeExitListener_, nullptr)) remove();
  std::map<std::string, Attachment, std::less<>> all;
  {
    std::lock_guard lock(termMu_);
    closed_ = true;
    all.swap(attached_);
  }
  // Unsubscribing closes each queue, which ends its forwarding coroutine.
  for (auto& [id, a] : all) a.unsubscribe();
}

std::size_t TerminalFeature::attachments() const {
  std::lock_guard lock(termMu_);
  return attached_.size();
}

asio::awaitable<void> TerminalFeature::create(const conn::Request<protocol::TermCreateRequest>& r) {
  // Finding the preset's program and starting the process touch the file
  // system and fork: both on the pool, so the loop goes on.
  auto start = [terminals = deps_.terminals, resolve = deps_.resolveCLICommand,
                req = r.payload]() -> Result<std::shared_ptr<pty::Session>> {
    std::string resolved;
    if (!req.preset_id.empty() && resolve) resolved = resolve(req.preset_id);
    return terminals->Create(resolved, req);
  };
  const Result<std::shared_ptr<pty::Session>> made = co_await conn::awaitOnPool(*svc_.pool, start);
  if (!made) {
    const protocol::RawJson err = errorPayload(kCreateFailedCode, made.error().text);
    (void)co_await s_.reply(msg::kError, r.requestId, err);
    co_return;
  }
  const std::string id = (*made)->id();
  co_await replySnapshot(r.requestId);
  co_await attach(id, r.payload.cols, r.payload.rows);
}

asio::awaitable<void> TerminalFeature::attach(std::string sessionID, std::uint16_t cols,
                                              std::uint16_t rows) {
  const std::shared_ptr<pty::Session> sess = deps_.terminals->Get(sessionID);
  if (!sess) {
    const protocol::RawJson err = errorPayload(kNotFoundCode, kNotFoundText);
    (void)co_await s_.reply(msg::kError, "", err);
    co_return;
  }
  detach(sessionID);
  pty::Subscription sub;
  std::function<void()> replaced;
  {
    // Subscribing and recording the attachment are one step for the exit
    // listener: a queue the exit ended is always found in attached_.
    std::lock_guard lock(termMu_);
    if (closed_) co_return;
    sub = sess->Subscribe(cols, rows);
    Attachment& a = attached_[sessionID];
    replaced = std::exchange(a.unsubscribe, sub.unsubscribe);
    a.resize = sub.resize;
    a.queue = sub.queue;
  }
  // Another attach of this session got in between (a create's attach beside
  // a term_attach): the newer one stays, the older one ends.
  if (replaced) replaced();
  if (!sub.replay.empty()) {
    const protocol::RawJson replay = outputPayload(sessionID, std::move(sub.replay));
    (void)co_await s_.reply(msg::kTermOutput, "", replay);
  }
  asio::co_spawn(s_.executor(), forward(s_.keepAlive(), sessionID, sub.queue), asio::detached);
}

void TerminalFeature::detach(const std::string& sessionID) {
  std::function<void()> unsub;
  {
    std::lock_guard lock(termMu_);
    auto it = attached_.find(sessionID);
    if (it == attached_.end()) return;
    unsub = std::move(it->second.unsubscribe);
    attached_.erase(it);
  }
  unsub();
}

void TerminalFeature::input(const protocol::TermDataPayload& p) {
  if (auto sess = deps_.terminals->Get(p.session_id)) (void)sess->WriteInput(p.data);
}

void TerminalFeature::resize(const protocol::TermResizeRequest& p) {
  std::function<void(std::uint16_t, std::uint16_t)> fn;
  {
    std::lock_guard lock(termMu_);
    if (auto it = attached_.find(p.session_id); it != attached_.end()) fn = it->second.resize;
  }
  if (fn) {
    fn(p.cols, p.rows);
  } else if (auto sess = deps_.terminals->Get(p.session_id)) {
    (void)sess->Resize(p.cols, p.rows);
  }
}

asio::awaitable<void> TerminalFeature::kill(const conn::Request<protocol::TermKillRequest>& r) {
  detach(r.payload.session_id);
  (void)deps_.terminals->Kill(r.payload.session_id);
  co_await replySnapshot(r.requestId);
}

asio::awaitable<void> TerminalFeature::replySnapshot(const std::string& requestID) {
  auto build = [state = svc_.state] {
    return protocol::RawJson{protocol::ToJson(state->Snapshot())};
  };
  const protocol::RawJson snap = co_await conn::awaitOnPool(*svc_.pool, build);
  (void)co_await s_.reply(msg::kStateSnapshot, requestID, snap);
}

void TerminalFeature::sessionExited(const std::string& sessionID, std::int64_t code) {
  {
    std::lock_guard lock(termMu_);
    if (closed_) return;
    // The attachment's coroutine sends the notice after the output.
    auto it = attached_.find(sessionID);
    if (it != attached_.end() && it->second.queue->exitCode()) return;
  }
  asio::co_spawn(s_.executor(), sendExit(s_.keepAlive(), sessionID, code), asio::detached);
}

asio::awaitable<void> TerminalFeature::sendExit(std::shared_ptr<void> keep, std::string sessionID,
                                                std::int64_t code) {
  (void)keep;
  const protocol::RawJson notice{
      protocol::ToJson(protocol::TermExitNotice{std::move(sessionID), code})};
  (void)co_await s_.reply(msg::kTermExit, "", notice);
}

asio::awaitable<void> TerminalFeature::forward(std::shared_ptr<void> keep, std::string sessionID,
                                               std::shared_ptr<pty::OutputQueue> queue) {
  // `keep`: the connection and this feature live until the coroutine ends.
  auto w = std::make_shared<Waker>(s_.executor());
  queue->SetNotify([w] {
    if (!w->pending.exchange(true)) asio::post(w->exec, [w] { w->timer.cancel(); });
  });
  asio::steady_timer room(s_.executor());
  // False once the client stopped taking output: the chunks are dropped,
  // but the exit notice still goes out.
  bool delivering = true;
  for (;;) {
    w->pending.store(false);
    for (;;) {
      if (delivering && s_.controlQueued() >= kOutputQueueShare) {
        // The writer is behind: the chunks wait in the session's queue,
        // which drops its oldest if this lasts.
        const auto until = std::chrono::steady_clock::now() + kSaturated;
        while (s_.controlQueued() >= kOutputQueueShare && !s_.closed() &&
               std::chrono::steady_clock::now() < until) {
          room.expires_after(kRoomPoll);
          (void)co_await room.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        if (s_.closed()) break;
        delivering = s_.controlQueued() < kOutputQueueShare;
      }
      std::optional<pty::Chunk> c = queue->TryPop();
      if (!c) break;
      if (!delivering) continue;
      protocol::Bytes data((*c)->begin(), (*c)->end());
      while (data.size() < kMaxOutputMessage) {
        std::optional<pty::Chunk> more = queue->TryPop();
        if (!more) break;
        data.insert(data.end(), (*more)->begin(), (*more)->end());
      }
      const protocol::RawJson out = outputPayload(sessionID, std::move(data));
      // Failed: the connection closed, or its control queue stayed full for
      // the whole wait; this attachment delivers no more output (above too).
      if (!co_await s_.reply(msg::kTermOutput, "", out)) delivering = false;
    }
    if (s_.closed()) break;
    // A closed queue takes no more chunks: closed and empty is its end.
    if (queue->closed() && queue->size() == 0) {
      if (const std::optional<std::int64_t> code = queue->exitCode()) {
        co_await sendExit(keep, sessionID, *code);
      }
      break;
    }
    if (w->pending.load()) continue;
    w->timer.expires_at(asio::steady_timer::time_point::max());
    (void)co_await w->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  queue->SetNotify([] {});
}

}  // namespace corvane::terminal
