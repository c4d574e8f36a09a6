// Every terminal session of the host. The host server owns exactly one; the
// terminal messages, the state snapshot and the agent status watcher use it.
//
// Session ids are "pty-<n>" with n counting the sessions created since the
// process started: never reused. A session is listed, running or ended,
// until Kill removes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/messages.h"
#include "protocol/records.h"
#include "pty/backend.h"
#include "pty/session.h"
#include "pty/shell_env.h"
#include "util/clock.h"
#include "util/error.h"

namespace corvane::pty {

inline constexpr std::string_view kSessionNotFoundText = "session not found";

// The console size of a request that gives none.
inline constexpr std::uint16_t kDefaultCols = 120;
inline constexpr std::uint16_t kDefaultRows = 36;

class Manager {
 public:
  // Where a session's pieces come from; tests replace them.
  struct Options {
    StartFn start = StartPty;
    std::function<std::vector<std::string>()> environment = EnrichedEnv;
    std::function<ShellCommand()> defaultShell = DefaultUserShellArgs;
    std::function<std::string()> homeDir = UserHomeDir;
    const util::Clock* clock = &util::SystemClock::Instance();
  };

  // `onExit` goes to every session (see ExitFn); it may be empty.
  explicit Manager(ExitFn onExit);
  Manager(ExitFn onExit, Options opts);
  // Kills every session and waits until their reading threads are done.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Starts a session. `resolvedCommand` is the program the app catalog found
  // for the request's preset (empty when none); else the request's command
  // runs, with its args; with neither, the user's login shell. A program
  // that cannot start fails with "start pty (<program>): <reason>" and
  // leaves no session and no id used up.
  Result<std::shared_ptr<Session>> Create(std::string_view resolvedCommand,
                                          const protocol::TermCreateRequest& req);
  // Null when there is no such session.
  std::shared_ptr<Session> Get(std::string_view id) const;
  // Every session's Info, oldest first.
  std::vector<protocol::TermSessionInfo> List() const;
  // Removes the session and ends its process; kSessionNotFoundText for an
  // unknown id. Its exit callback still follows.
  Result<> Kill(std::string_view id);
  // Removes and kills every session (the server's shutdown).
  void CloseAll();

  // Adds `fn`, called after `onExit` for every session that ends from now
  // on, on that session's reading thread. Answers its removal, which may be
  // called once from any thread, also after the Manager has gone; a
  // listener may still run once while it is being removed.
  std::function<void()> AddExitListener(ExitFn fn);

 private:
  struct Listeners {
    std::mutex mu;
    std::map<std::uint64_t, std::shared_ptr<const ExitFn>> fns;
    std::uint64_t next = 0;
  };
  void sessionExited(const std::string& id, std::int64_t code);

  const ExitFn onExit_;
  const std::shared_ptr<Listeners> listeners_ = std::make_shared<Listeners>();
  const Options opts_;
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<Session>, std::less<>> sessions_;
  std::atomic<std::uint64_t> seq_{0};
  // Every session made, for the destructor's wait; pruned as they go.
  std::vector<std::weak_ptr<Session>> made_;
};

}  // namespace corvane::pty
