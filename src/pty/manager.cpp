#include "pty/manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <utility>

namespace corvane::pty {

namespace {

// The last element of a path, ignoring trailing separators ("/a/b/" is "b").
std::string lastElement(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const auto slash = p.find_last_of('/');
  if (slash == std::string_view::npos || p.size() == 1) return std::string(p);
  return std::string(p.substr(slash + 1));
}

std::string trimSpace(std::string s) {
  const auto ws = " \t\r\n";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

Manager::Manager(ExitFn onExit) : Manager(std::move(onExit), Options{}) {}

Manager::Manager(ExitFn onExit, Options opts)
    : onExit_(std::move(onExit)), opts_(std::move(opts)) {}

Manager::~Manager() {
  CloseAll();
  std::vector<std::weak_ptr<Session>> made;
  {
    std::unique_lock lock(mu_);
    made.swap(made_);
  }
  // Sessions still held elsewhere run their exit callback before the
  // Manager's owner goes away.
  for (auto& w : made) {
    if (auto s = w.lock()) {
      (void)s->Kill();
      s->WaitFinished();
    }
  }
  // A session that was already gone above had run its exit callbacks, whose
  // end is marked under this lock: taking it orders them before the members
  // go (an expired weak pointer alone orders nothing).
  std::lock_guard lock(listeners_->mu);
}

Result<std::shared_ptr<Session>> Manager::Create(std::string_view resolvedCommand,
                                                 const protocol::TermCreateRequest& req) {
  StartOptions so;
  if (!resolvedCommand.empty()) {
    so.program = std::string(resolvedCommand);
    so.args = req.args;
  } else if (!req.command.empty()) {
    so.program = req.command;
    so.args = req.args;
  } else {
    ShellCommand shell = opts_.defaultShell();
    so.program = std::move(shell.program);
    so.args = std::move(shell.args);
  }

  so.cwd = req.cwd;
  if (so.cwd.empty()) so.cwd = opts_.homeDir();
  if (so.cwd.empty()) so.cwd = ".";

  std::string command = so.program;
  for (const auto& a : so.args) command += " " + a;
  command = trimSpace(std::move(command));

  so.env = opts_.environment();
  so.cols = req.cols == 0 ? kDefaultCols : req.cols;
  so.rows = req.rows == 0 ? kDefaultRows : req.rows;

  auto pty = opts_.start(so);
  if (!pty) return Fail(fmt::format("start pty ({}): {}", so.program, pty.error().text));

  protocol::TermSessionInfo info;
  info.session_id = fmt::format("pty-{}", ++seq_);
  info.preset_id = req.preset_id;
  info.title = req.title.empty()
                   ? fmt::format("{} ({})", lastElement(so.program), lastElement(so.cwd))
                   : req.title;
  info.command = std::move(command);
  info.cwd = so.cwd;
  info.cols = so.cols;
  info.rows = so.rows;
  info.running = true;
  info.exit_code = 0;
  info.created_at = util::UnixSeconds(opts_.clock->Now());

  // The Manager outlives every session's reading thread (see ~Manager).
  auto session = std::make_shared<Session>(
      std::move(info), std::move(*pty),
      [this](const std::string& id, std::int64_t code) { sessionExited(id, code); });
  {
    std::unique_lock lock(mu_);
    sessions_.emplace(session->id(), session);
    std::erase_if(made_, [](const auto& w) { return w.expired(); });
    made_.push_back(session);
  }
  session->start();
  return session;
}

std::shared_ptr<Session> Manager::Get(std::string_view id) const {
  std::shared_lock lock(mu_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

std::vector<protocol::TermSessionInfo> Manager::List() const {
  std::vector<protocol::TermSessionInfo> out;
  {
    std::shared_lock lock(mu_);
    out.reserve(sessions_.size());
    for (const auto& [id, s] : sessions_) out.push_back(s->Info());
  }
  // Oldest first; within one second by id number ("pty-9" before "pty-10").
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.created_at != b.created_at) return a.created_at < b.created_at;
    if (a.session_id.size() != b.session_id.size()) {
      return a.session_id.size() < b.session_id.size();
    }
    return a.session_id < b.session_id;
  });
  return out;
}

Result<> Manager::Kill(std::string_view id) {
  std::shared_ptr<Session> s;
  {
    std::unique_lock lock(mu_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return Fail(std::string(kSessionNotFoundText));
    s = std::move(it->second);
    sessions_.erase(it);
  }
  return s->Kill();
}

void Manager::CloseAll() {
  std::map<std::string, std::shared_ptr<Session>, std::less<>> all;
  {
    std::unique_lock lock(mu_);
    all.swap(sessions_);
  }
  for (auto& [id, s] : all) (void)s->Kill();
}

std::function<void()> Manager::AddExitListener(ExitFn fn) {
  std::uint64_t id;
  {
    std::lock_guard lock(listeners_->mu);
    id = ++listeners_->next;
    listeners_->fns.emplace(id, std::make_shared<const ExitFn>(std::move(fn)));
  }
  return [weak = std::weak_ptr<Listeners>(listeners_), id] {
    if (auto l = weak.lock()) {
      std::lock_guard lock(l->mu);
      l->fns.erase(id);
    }
  };
}

void Manager::sessionExited(const std::string& id, std::int64_t code) {
  if (onExit_) onExit_(id, code);
  std::vector<std::shared_ptr<const ExitFn>> fns;
  {
    std::lock_guard lock(listeners_->mu);
    for (const auto& [n, fn] : listeners_->fns) fns.push_back(fn);
  }
  for (const auto& fn : fns) (*fn)(id, code);
  // The end of the exit, marked under the lock ~Manager takes last.
  std::lock_guard lock(listeners_->mu);
}

}  // namespace corvane::pty
