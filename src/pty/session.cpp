#include "pty/session.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "pty/agent_screen.h"

namespace corvane::pty {

namespace {

// A session started for an agent rather than a plain shell.
bool isAgentPreset(const std::string& presetID) { return !presetID.empty() && presetID != "shell"; }

}  // namespace

Session::Session(protocol::TermSessionInfo info, std::unique_ptr<PtyBackend> pty, ExitFn onExit)
    : id_(info.session_id),
      onExit_(std::move(onExit)),
      info_(std::move(info)),
      pty_(std::move(pty)) {}

Session::~Session() {
  std::shared_ptr<PtyBackend> pty;
  {
    std::lock_guard lock(mu_);
    pty = pty_;
  }
  if (pty) (void)pty->Kill();
  if (reader_.joinable()) {
    // The reading thread holds the session while it runs: the last
    // reference goes there, or elsewhere once the thread is about to end.
    if (reader_.get_id() == std::this_thread::get_id()) {
      reader_.detach();
    } else {
      reader_.join();
    }
  }
}

void Session::start() {
  if (reader_.joinable()) return;
  // The thread keeps the session alive until it is done with it, so that
  // dropping the last other reference never waits for a process to end.
  reader_ = std::thread([self = shared_from_this(), finish = finish_]() mutable {
    self->readLoop();
    self.reset();  // may destroy the session, on this thread
    std::lock_guard lock(finish->mu);
    finish->finished = true;
    finish->cv.notify_all();
  });
}

void Session::readLoop() {
  std::shared_ptr<PtyBackend> pty;
  {
    std::lock_guard lock(mu_);
    pty = pty_;
  }
  std::vector<std::uint8_t> buf(kReadChunkBytes);
  std::vector<std::shared_ptr<OutputQueue>> wake;
  for (;;) {
    auto got = pty->Read(buf);
    if (!got) break;
    if (*got == 0) continue;
    auto chunk = std::make_shared<const std::vector<std::uint8_t>>(
        buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*got));
    {
      std::lock_guard lock(mu_);
      ring_.Write(*chunk);
      for (auto& [id, q] : subs_) {
        if (q->Offer(chunk)) wake.push_back(q);
      }
    }
    for (auto& q : wake) q->Notify();
    wake.clear();
  }

  const std::int64_t code = pty->Wait();
  std::vector<std::shared_ptr<OutputQueue>> ended;
  {
    std::lock_guard lock(mu_);
    info_.running = false;
    info_.exit_code = code;
    (void)pty->Close();
    pty_.reset();
    // Each attached queue learns the exit after its last chunk; a device
    // attached from now on gets no exit through its queue.
    for (auto& [id, q] : subs_) ended.push_back(q);
  }
  pty.reset();
  for (auto& q : ended) q->End(code);
  {
    std::lock_guard lock(doneMu_);
    done_ = true;
  }
  doneCv_.notify_all();
  if (onExit_) onExit_(id_, code);
}

protocol::TermSessionInfo Session::Info() const {
  protocol::TermSessionInfo out;
  std::string tail;
  {
    std::lock_guard lock(mu_);
    out = info_;
    out.clients = static_cast<std::int64_t>(subs_.size());
    if (out.running) tail = ring_.Tail(kInfoTailBytes);
  }
  out.ai_status.clear();
  out.voice.clear();
  if (out.running) {
    const bool agent = isAgentPreset(out.preset_id);
    const AgentScreen screen = ClassifyAgentScreen(tail);
    if (screen.found || agent) out.ai_status = std::string(screen.status);
    if (agent) out.voice = "text";
  }
  return out;
}

Result<> Session::WriteInput(std::span<const std::uint8_t> data) {
  std::shared_ptr<PtyBackend> pty;
  {
    std::lock_guard lock(mu_);
    if (info_.running) pty = pty_;
  }
  if (!pty) return Fail(std::string(kNotRunningText));
  if (data.empty()) return {};
  auto n = pty->Write(data);
  if (!n) return std::unexpected(n.error());
  if (*n < data.size()) return Fail(std::string(kInputFullText));
  return {};
}

Result<> Session::WriteInput(std::string_view data) {
  return WriteInput(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

Result<> Session::Resize(std::uint16_t cols, std::uint16_t rows) {
  if (cols == 0 || rows == 0) return {};
  std::lock_guard lock(mu_);
  info_.cols = cols;
  info_.rows = rows;
  if (info_.running && pty_) return pty_->Resize(cols, rows);
  return {};
}

Subscription Session::Subscribe(std::uint16_t cols, std::uint16_t rows) {
  Subscription sub;
  sub.queue = std::make_shared<OutputQueue>();
  sub.id = ++nextSubID_;
  {
    std::lock_guard lock(mu_);
    sub.replay = ring_.Snapshot();
    subs_[sub.id] = sub.queue;
    if (cols != 0 && rows != 0) sizes_[sub.id] = {cols, rows};
  }
  fitToDevices();
  std::weak_ptr<Session> weak = weak_from_this();
  const std::uint64_t subID = sub.id;
  sub.resize = [weak, subID](std::uint16_t c, std::uint16_t r) {
    if (auto s = weak.lock()) s->resizeSub(subID, c, r);
  };
  auto once = std::make_shared<std::once_flag>();
  sub.unsubscribe = [weak, subID, once] {
    std::call_once(*once, [&] {
      if (auto s = weak.lock()) s->unsubscribe(subID);
    });
  };
  return sub;
}

void Session::resizeSub(std::uint64_t sub, std::uint16_t cols, std::uint16_t rows) {
  if (cols == 0 || rows == 0) return;
  {
    std::lock_guard lock(mu_);
    if (!subs_.contains(sub)) return;
    sizes_[sub] = {cols, rows};
  }
  fitToDevices();
}

void Session::unsubscribe(std::uint64_t sub) {
  std::shared_ptr<OutputQueue> q;
  {
    std::lock_guard lock(mu_);
    if (auto it = subs_.find(sub); it != subs_.end()) {
      q = std::move(it->second);
      subs_.erase(it);
    }
    sizes_.erase(sub);
  }
  if (q) q->Close();
  fitToDevices();
}

void Session::fitToDevices() {
  std::uint16_t cols = std::numeric_limits<std::uint16_t>::max();
  std::uint16_t rows = std::numeric_limits<std::uint16_t>::max();
  bool same;
  {
    std::lock_guard lock(mu_);
    if (sizes_.empty()) return;
    for (const auto& [id, size] : sizes_) {
      cols = std::min(cols, size.first);
      rows = std::min(rows, size.second);
    }
    same = cols == info_.cols && rows == info_.rows;
  }
  if (!same) (void)Resize(cols, rows);
}

Result<> Session::Kill() {
  std::shared_ptr<PtyBackend> pty;
  {
    std::lock_guard lock(mu_);
    pty = pty_;
  }
  if (!pty) return {};
  return pty->Kill();
}

bool Session::done() const {
  std::lock_guard lock(doneMu_);
  return done_;
}

bool Session::WaitDone(std::chrono::steady_clock::duration timeout) const {
  std::unique_lock lock(doneMu_);
  return doneCv_.wait_for(lock, timeout, [this] { return done_; });
}

void Session::WaitFinished() const {
  std::unique_lock lock(finish_->mu);
  finish_->cv.wait(lock, [this] { return finish_->finished; });
}

}  // namespace corvane::pty
