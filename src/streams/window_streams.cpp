#include "streams/window_streams.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "clipboard/sharing.h"
#include "conn/pool_await.h"
#include "conn/services.h"
#include "conn/task_pool.h"
#include "desktop/desktop.h"
#include "desktop/popup_watch.h"
#include "desktop/privacy.h"
#include "platform/provider.h"
#include "platform/window_source.h"
#include "protocol/error_codes.h"
#include "protocol/json.h"
#include "protocol/message_types.h"
#include "streams/sleep_assertion.h"
#include "streams/stream_options.h"
#include "util/clock.h"

namespace corvane::streams {

namespace asio = boost::asio;

std::shared_ptr<WindowStreams> WindowStreams::Make(const conn::FeatureContext& ctx, Post post) {
  if (!post) {
    conn::TaskPool* pool = ctx.services.pool;
    post = [pool](std::function<void()> fn) { pool->post(std::move(fn)); };
  }
  auto ws = std::make_shared<WindowStreams>(ctx.session, ctx.services, std::move(post));
  std::weak_ptr<WindowStreams> weak = ws;
  auto* self = ws.get();  // the router lives no longer than the feature
  using protocol::StartWindowStreamRequest;
  ctx.router.on<StartWindowStreamRequest>(protocol::msg::kStartWindowStream, conn::RunOn::kReader,
                                          [self](const conn::Request<StartWindowStreamRequest>& r) {
                                            self->queueStart(r.payload, r.requestId);
                                          });
  ctx.router.on<StartWindowStreamRequest>(
      protocol::msg::kUpdateWindowStream, conn::RunOn::kReader,
      [self](const conn::Request<StartWindowStreamRequest>& r) { self->queueUpdate(r.payload); });
  ctx.router.on<protocol::StopWindowStreamRequest>(
      protocol::msg::kStopWindowStream, conn::RunOn::kReader,
      [self](const conn::Request<protocol::StopWindowStreamRequest>& r) {
        self->queueStop(r.payload.window_id);
        // Stopping everything also puts back, at once, the windows this
        // connection resized.
        if (r.payload.window_id == 0 && self->desktop_) {
          self->desktop_->RestoreOwnedByLater(desktop::Desktop::OwnerOf(self->session_));
        }
      },
      conn::BadPayload::kDefault);
  ctx.router.on<protocol::KeyframeRequest>(
      protocol::msg::kKeyframeRequest, conn::RunOn::kReader,
      [self](const conn::Request<protocol::KeyframeRequest>& r) {
        self->keyframeRequest(r.payload.window_id);
      },
      conn::BadPayload::kDefault);
  ctx.router.on<protocol::FrameAckPayload>(
      protocol::msg::kFrameAck, conn::RunOn::kReader,
      [self](const conn::Request<protocol::FrameAckPayload>& r) { self->frameAck(r.payload); });
  ctx.session.setVideoStreams(ws.get());
  return ws;
}

WindowStreams::WindowStreams(conn::Session& s, const conn::Services& svc, Post post)
    : session_(s),
      sessionAlive_(s.keepAlive()),
      provider_(svc.provider),
      sleep_(svc.sleep),
      desktop_(svc.desktop),
      pool_(svc.pool),
      state_(svc.state),
      clipOff_(svc.clipOff),
      clock_(svc.clock ? svc.clock : &util::SystemClock::Instance()),
      post_(std::move(post)),
      abr_(util::UnixMillis(clock_->Now())) {}

std::int64_t WindowStreams::nowUs() const { return util::UnixMicros(clock_->Now()); }

bool WindowStreams::closed() const { return closed_.load() || session_.closed(); }

void WindowStreams::close() {
  if (closed_.exchange(true)) return;
  stopAll();
}

// ---- the operation queue ----

void WindowStreams::queueOp(Op op) {
  bool startWorker = false;
  {
    std::lock_guard lock(opMu_);
    if (op.replaces) {
      std::erase_if(ops_, [](const Op& o) { return o.starts; });
    }
    ops_.push_back(std::move(op));
    if (!opBusy_) opBusy_ = startWorker = true;
  }
  if (startWorker) {
    post_([self = shared_from_this(), keep = session_.keepAlive()] { self->drainOps(); });
  }
}

void WindowStreams::drainOps() {
  for (;;) {
    Op op;
    {
      std::lock_guard lock(opMu_);
      if (ops_.empty()) {
        opBusy_ = false;
        return;
      }
      op = std::move(ops_.front());
      ops_.pop_front();
    }
    if (closed()) continue;
    op.run();
    // A capture that started while the connection closed must not outlive it.
    if (op.starts && closed()) stopAll();
  }
}

bool WindowStreams::idle() const {
  std::lock_guard lock(opMu_);
  return !opBusy_ && ops_.empty();
}

void WindowStreams::queueStart(protocol::StartWindowStreamRequest req, std::string requestId) {
  const bool replaces = !req.add;
  queueOp(
      {.run = [this, req = std::move(req), rid = std::move(requestId)] { startStream(req, rid); },
       .starts = true,
       .replaces = replaces});
}

void WindowStreams::queueUpdate(protocol::StartWindowStreamRequest req) {
  queueOp({.run = [this, req = std::move(req)] { updateStream(req); }});
}

void WindowStreams::queueStop(std::uint32_t windowID) {
  if (windowID == 0) {
    queueOp({.run = [this] { stopAll(); }, .replaces = true});
  } else {
    queueOp({.run = [this, windowID] { stopWindowStream(windowID); }});
  }
}

// ---- starting, updating, stopping ----

void WindowStreams::startStream(const protocol::StartWindowStreamRequest& req,
                                const std::string& requestId) {
  if (req.add) {
    stopWindowStream(req.window_id);
  } else {
    stopAll();
  }
  platform::StreamOptions opts = RequestOptions(req);
  {
    std::lock_guard lock(abrMu_);
    abr_.SetEnabled(req.adaptive_abr);
    abr_.SetMaxWidthCap(WidthCap(req.max_width));
    if (req.adaptive_abr) {
      const auto a = abr_.CurrentOptions(opts.WindowID, opts.ShowCursor);
      opts.MaxFPS = a.MaxFPS;
      opts.MaxWidth = a.MaxWidth;
      opts.Quality = a.Quality;
    }
  }
  if (!req.add) session_.resetInFlight();
  if (IsDisplay(req.window_id)) setCurtain(req.privacy);

  auto st = std::make_shared<Stream>();
  st->winID = req.window_id;
  st->showCursor.store(req.show_cursor);
  bool primary = false;
  {
    std::lock_guard lock(streamMu_);
    streams_[st->winID] = st;
    if (!(req.add && streams_.contains(primary_))) {
      primary_ = st->winID;
      primary = true;
    }
  }

  platform::WindowSource* windows = provider_ ? provider_->windows() : nullptr;
  Result<std::shared_ptr<platform::StreamController>> ctrl = Fail(kNoWindowsText);
  if (windows) {
    std::weak_ptr<WindowStreams> weak = weak_from_this();
    std::weak_ptr<void> alive = sessionAlive_;
    std::weak_ptr<Stream> weakSt = st;
    ctrl = windows->StartWindowStream(st->stop.get_token(), opts,
                                      [weak, alive, weakSt](platform::CapturedFrame f) {
                                        auto keep = alive.lock();
                                        auto self = weak.lock();
                                        auto s = weakSt.lock();
                                        if (keep && self && s) self->onFrame(s, std::move(f));
                                      });
  }
  if (!ctrl) {
    st->stop.request_stop();
    {
      std::lock_guard lock(streamMu_);
      auto it = streams_.find(st->winID);
      if (it != streams_.end() && it->second == st) {
        streams_.erase(it);
        if (primary_ == st->winID) primary_ = streams_.empty() ? 0 : streams_.begin()->first;
      }
    }
    const protocol::RawJson payload{protocol::ToJson(
        protocol::ErrorPayload{protocol::code::kStreamStartFailed, ctrl.error().text})};
    (void)session_.sendEnvelope(protocol::msg::kError, requestId, payload);
    return;
  }
  {
    std::lock_guard lock(streamMu_);
    st->ctrl = *ctrl;
  }
  syncSleep();
  std::shared_ptr<desktop::PopupWatch> popups;
  if (!IsDisplay(st->winID)) {
    // The pop-ups of the streamed window's process, from the windows listed now.
    if (auto list = windows->ListWindows()) {
      auto watch = std::make_shared<desktop::PopupWatch>(st->winID, *list);
      if (watch->pid() != 0) popups = std::move(watch);
    }
  }
  // Every started stream watches the clipboard, from its number now.
  auto clip = std::make_shared<clipboard::ClipboardWatch>(provider_->clipboard(), clipOff_);
  startWatcher(st, std::move(clip), std::move(popups));
  if (primary) startStatsReporter(st);
}

void WindowStreams::updateStream(const protocol::StartWindowStreamRequest& req) {
  {
    std::lock_guard lock(abrMu_);
    abr_.SetEnabled(req.adaptive_abr);
    abr_.SetMaxWidthCap(WidthCap(req.max_width));
  }
  std::shared_ptr<Stream> st;
  std::shared_ptr<platform::StreamController> ctrl;
  {
    std::lock_guard lock(streamMu_);
    auto it = streams_.find(req.window_id);
    if (it == streams_.end()) it = streams_.find(primary_);
    if (it == streams_.end()) return;
    st = it->second;
    ctrl = st->ctrl;
  }
  st->showCursor.store(req.show_cursor);
  if (IsDisplay(st->winID)) setCurtain(req.privacy);
  if (!ctrl) return;
  if (auto* fitter = ctrl->displayFitter();
      fitter && IsDisplay(st->winID) && req.fit_width > 0 && req.fit_height > 0) {
    const auto o = RequestOptions(req);
    post_([fitter, ctrl, o, keep = session_.keepAlive()] {
      (void)fitter->SetDisplayFit(o.FitWidth, o.FitHeight, o.FitExact);
    });
  }
  platform::StreamOptions opts;
  if (req.adaptive_abr) {
    std::lock_guard lock(abrMu_);
    opts = abr_.CurrentOptions(st->winID, req.show_cursor);
  } else {
    opts = RequestOptions(req);
    opts.WindowID = st->winID;
    opts.Codec = 0;
    opts.FitWidth = opts.FitHeight = 0;
    opts.FitExact = false;
  }
  ctrl->Update(opts);
}

void WindowStreams::stopWindowStream(std::uint32_t windowID) {
  std::vector<std::shared_ptr<Stream>> removed;
  {
    std::lock_guard lock(streamMu_);
    for (auto it = streams_.begin(); it != streams_.end();) {
      if (windowID == 0 || it->first == windowID) {
        removed.push_back(it->second);
        it = streams_.erase(it);
      } else {
        ++it;
      }
    }
    if (!streams_.contains(primary_)) primary_ = streams_.empty() ? 0 : streams_.begin()->first;
  }
  for (auto& st : removed) st->stop.request_stop();
  if (!removed.empty() || closed()) syncSleep();
}

void WindowStreams::setCurtain(bool on) {
  if (desktop_) desktop_->privacy().Set(desktop::Desktop::OwnerOf(session_), on);
}

void WindowStreams::stopAll() {
  setCurtain(false);
  stopWindowStream(0);
}

void WindowStreams::syncSleep() {
  int change = 0;
  {
    std::lock_guard lock(streamMu_);
    const bool want = !streams_.empty() && !closed();
    if (want != holdsSleep_) {
      holdsSleep_ = want;
      change = want ? 1 : -1;
    }
  }
  if (!sleep_ || change == 0) return;
  if (change > 0) {
    sleep_->Hold();
  } else {
    sleep_->Release();
  }
}

// ---- frames ----

void WindowStreams::onFrame(const std::shared_ptr<Stream>& st, platform::CapturedFrame f) {
  if (st->stop.stop_requested()) return;
  const bool encoded = f.Codec == protocol::kCodecH264 || f.Codec == protocol::kCodecHEVC;
  if (encoded) {
    if (st->needKey.load() && !f.Keyframe) {
      requestKeyframe(*st, nowMs());
      return;
    }
  } else {
    const std::uint64_t hash = Fnv1a64(f.Data);
    if (st->lastHash.exchange(hash) == hash) {
      const auto w = session_.writerState();
      if (w.lastAckedSeq != 0 && w.inFlight == 0) return;
    }
  }
  protocol::VideoFrame vf;
  vf.Codec = f.Codec;
  vf.WindowID = st->winID;
  vf.Width = f.Width;
  vf.Height = f.Height;
  vf.TimestampUs = static_cast<std::uint64_t>(nowUs());
  vf.FrameSeq = st->seq.fetch_add(1) + 1;
  vf.Data = std::move(f.Data);
  statW_.store(vf.Width);
  statH_.store(vf.Height);
  if (encoded) {
    session_.queueVideoFrame(std::move(vf));
  } else {
    session_.queueJpegFrame(std::move(vf));
  }
}

void WindowStreams::requestKeyframe(Stream& st, std::int64_t nowMs) {
  std::int64_t last = st.lastKeyReq.load();
  do {
    if (last != 0 && nowMs - last < kKeyframeGapMs) return;
  } while (!st.lastKeyReq.compare_exchange_weak(last, nowMs));
  std::shared_ptr<platform::StreamController> ctrl;
  {
    std::lock_guard lock(streamMu_);
    ctrl = st.ctrl;
  }
  if (!ctrl) return;
  if (auto* k = ctrl->keyframes()) k->RequestKeyframe();
}

void WindowStreams::keyframeRequest(std::uint32_t windowID) {
  std::vector<std::shared_ptr<Stream>> hit;
  {
    std::lock_guard lock(streamMu_);
    for (auto& [id, st] : streams_) {
      if (windowID == 0 || id == windowID) hit.push_back(st);
    }
  }
  const auto now = nowMs();
  for (auto& st : hit) {
    st->lastKeyReq.store(0);
    requestKeyframe(*st, now);
  }
}

void WindowStreams::frameWritten(const protocol::VideoFrame& f) {
  statFrames_.fetch_add(1);
  statBytes_.fetch_add(static_cast<std::int64_t>(f.Data.size()));
  statDirect_.store(false);
  std::lock_guard lock(abrMu_);
  abr_.NoteFrame(static_cast<std::int64_t>(f.Data.size()));
}

std::optional<bool> WindowStreams::keyframeWait(std::uint32_t windowID) {
  std::lock_guard lock(streamMu_);
  auto it = streams_.find(windowID);
  if (it == streams_.end()) return std::nullopt;
  return it->second->needKey.load();
}

void WindowStreams::setKeyframeWait(std::uint32_t windowID, bool waits, bool request) {
  std::shared_ptr<Stream> st;
  {
    std::lock_guard lock(streamMu_);
    auto it = streams_.find(windowID);
    if (it == streams_.end()) return;
    st = it->second;
  }
  st->needKey.store(waits);
  if (request) requestKeyframe(*st, nowMs());
}

// ---- acknowledgements and statistics ----

void WindowStreams::frameAck(const protocol::FrameAckPayload& ack) {
  session_.frameAcked(ack.frame_seq, ack.sent_ts_us);
  if (ack.sent_ts_us == 0) return;
  const std::int64_t now = nowUs();
  double rttMs = 0;
  if (ack.sent_ts_us < static_cast<std::uint64_t>(now)) {
    const auto delivery = now - static_cast<std::int64_t>(ack.sent_ts_us);
    statDeliveryUs_.fetch_add(delivery);
    statAcks_.fetch_add(1);
    rttMs = static_cast<double>(delivery) / 1000.0;
  }
  std::shared_ptr<Stream> st;
  std::shared_ptr<platform::StreamController> ctrl;
  {
    std::lock_guard lock(streamMu_);
    auto it = streams_.find(primary_);
    if (it == streams_.end() || it->first != ack.window_id) return;
    st = it->second;
    ctrl = st->ctrl;
  }
  std::optional<platform::StreamOptions> changed;
  {
    std::lock_guard lock(abrMu_);
    // No frames channel: nothing is buffered outside the in-flight window.
    changed = abr_.ObserveAck(0, st->winID, st->showCursor.load(), rttMs, now / 1000);
  }
  if (changed && ctrl) ctrl->Update(*changed);
}

protocol::StreamStats WindowStreams::takeStats(std::int64_t sinceMs, std::int64_t nowMs) {
  const auto frames = statFrames_.exchange(0);
  const auto bytes = statBytes_.exchange(0);
  const auto deliveryUs = statDeliveryUs_.exchange(0);
  const auto acks = statAcks_.exchange(0);
  protocol::StreamStats s;
  const double secs = static_cast<double>(nowMs - sinceMs) / 1000.0;
  s.fps = secs > 0 ? static_cast<double>(frames) / secs : 0;
  s.kb_per_frame = frames > 0 ? static_cast<double>(bytes) / static_cast<double>(frames) / 1024 : 0;
  s.delivery_ms = acks > 0 ? static_cast<double>(deliveryUs) / static_cast<double>(acks) / 1000 : 0;
  s.width = statW_.load();
  s.height = statH_.load();
  s.direct = statDirect_.load();
  return s;
}

void WindowStreams::startStatsReporter(std::shared_ptr<Stream> st) {
  auto loop = [](std::shared_ptr<WindowStreams> self, std::shared_ptr<void> /*keep*/,
                 std::shared_ptr<Stream> st) -> asio::awaitable<void> {
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
    // A stop ends the wait at once (the timer is touched on its own loop only).
    std::stop_callback wake(st->stop.get_token(), [t = std::weak_ptr(timer)] {
      if (auto p = t.lock())
        asio::post(p->get_executor(), [t] {
          if (auto q = t.lock()) q->cancel();
        });
    });
    std::int64_t since = self->nowMs();
    while (!st->stop.stop_requested() && !self->closed()) {
      timer->expires_after(kStatsEvery);
      (void)co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
      if (st->stop.stop_requested() || self->closed()) break;
      const std::int64_t now = self->nowMs();
      const protocol::RawJson payload{protocol::ToJson(self->takeStats(since, now))};
      since = now;
      (void)co_await self->session_.reply(protocol::msg::kStreamStats, "", payload);
    }
  };
  asio::co_spawn(session_.executor(), loop(shared_from_this(), session_.keepAlive(), std::move(st)),
                 asio::detached);
}

void WindowStreams::startWatcher(std::shared_ptr<Stream> st,
                                 std::shared_ptr<clipboard::ClipboardWatch> clip,
                                 std::shared_ptr<desktop::PopupWatch> watch) {
  if (!pool_) return;
  auto loop = [](std::shared_ptr<WindowStreams> self, std::shared_ptr<void> /*keep*/,
                 std::shared_ptr<Stream> st, std::shared_ptr<clipboard::ClipboardWatch> clip,
                 std::shared_ptr<desktop::PopupWatch> watch) -> asio::awaitable<void> {
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
    std::stop_callback wake(st->stop.get_token(), [t = std::weak_ptr(timer)] {
      if (auto p = t.lock()) {
        asio::post(p->get_executor(), [t] {
          if (auto q = t.lock()) q->cancel();
        });
      }
    });
    platform::WindowSource* windows = self->provider_->windows();
    while (!st->stop.stop_requested() && !self->closed()) {
      timer->expires_after(desktop::kPopupCheckInterval);
      (void)co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
      if (st->stop.stop_requested() || self->closed()) break;
      // The clipboard first, then the pop-ups, in the same tick.
      auto check = [clip] { return clip->Check(); };
      const std::optional<std::string> text = co_await conn::awaitOnPool(*self->pool_, check);
      if (text) {
        const protocol::RawJson payload{
            protocol::ToJson(protocol::ClipboardPayload{.text = *text})};
        (void)co_await self->session_.reply(protocol::msg::kClipboardSync, "", payload);
      }
      if (!watch) continue;
      auto list = [windows] { return windows->ListWindows(); };
      auto now = co_await conn::awaitOnPool(*self->pool_, list);
      if (!now) continue;  // this pass is skipped
      auto notices = watch->Check(*now);
      if (notices.empty()) continue;
      for (const auto& n : notices) {
        const protocol::RawJson payload{protocol::ToJson(n)};
        (void)co_await self->session_.reply(protocol::msg::kWindowPopupNotice, "", payload);
      }
      if (conn::HostState* state = self->state_) {
        auto build = [state] { return protocol::RawJson{protocol::ToJson(state->Snapshot())}; };
        const protocol::RawJson snap = co_await conn::awaitOnPool(*self->pool_, build);
        (void)co_await self->session_.reply(protocol::msg::kStateSnapshot, "", snap);
      }
    }
  };
  asio::co_spawn(session_.executor(),
                 loop(shared_from_this(), session_.keepAlive(), std::move(st), std::move(clip),
                      std::move(watch)),
                 asio::detached);
}

// ---- state ----

std::vector<std::uint32_t> WindowStreams::windows() const {
  std::lock_guard lock(streamMu_);
  std::vector<std::uint32_t> out;
  for (const auto& [id, st] : streams_) out.push_back(id);
  return out;
}

std::uint32_t WindowStreams::primary() const {
  std::lock_guard lock(streamMu_);
  return primary_;
}

int WindowStreams::tier() const {
  std::lock_guard lock(abrMu_);
  return abr_.tier();
}

}  // namespace corvane::streams
