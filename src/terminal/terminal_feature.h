// The terminal messages of one admitted connection: term_create,
// term_attach, term_input, term_resize, term_detach and term_kill.
//
// A connection holds at most one attachment per session. Each attachment has
// a forwarding coroutine on the connection's loop that takes the chunks of
// its output queue and sends them as term_output; it never blocks the loop
// (the queue wakes it through its notify hook, and it waits for room on
// timers), and it leaves most of the connection's control queue to answers
// and broadcasts. A client that stops reading costs the host a bounded share
// of its control queue and its session queue, whose oldest chunks the
// session drops; after the control queue stayed full for its whole wait the
// attachment stops delivering until it is detached or replaced. Closing the
// connection ends every attachment; the sessions run on.
//
// Every connection hears of every session's exit (term_exit). A connection
// attached to the session when its process ended gets the notice from that
// attachment's coroutine after the last output it sends; any other gets it
// at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "conn/feature.h"
#include "protocol/messages.h"

namespace corvane::pty {
class Manager;
class Session;
class OutputQueue;
}  // namespace corvane::pty

namespace corvane::terminal {

inline constexpr char kCreateFailedCode[] = "term_create_failed";
inline constexpr char kNotFoundCode[] = "term_not_found";
inline constexpr char kNotFoundText[] = "terminal session does not exist";

// What the feature needs of the host: the session manager and the catalog's
// lookup of a preset's command-line program (empty when not installed).
struct Deps {
  pty::Manager* terminals = nullptr;
  std::function<std::string(std::string_view presetID)> resolveCLICommand;
};

class TerminalFeature final : public conn::Feature {
 public:
  explicit TerminalFeature(const conn::FeatureContext& ctx);
  TerminalFeature(const conn::FeatureContext& ctx, Deps deps);
  ~TerminalFeature() override;

  void close() override;

  // The sessions this connection is attached to (tests).
  std::size_t attachments() const;

 private:
  struct Attachment {
    std::function<void()> unsubscribe;
    std::function<void(std::uint16_t, std::uint16_t)> resize;
    std::shared_ptr<pty::OutputQueue> queue;
  };
  // Where the Manager's exit listener finds this feature until close().
  struct ExitSink {
    std::mutex mu;
    TerminalFeature* feature = nullptr;
  };

  boost::asio::awaitable<void> create(const conn::Request<protocol::TermCreateRequest>& r);
  boost::asio::awaitable<void> attach(std::string sessionID, std::uint16_t cols,
                                      std::uint16_t rows);
  void detach(const std::string& sessionID);
  void input(const protocol::TermDataPayload& p);
  void resize(const protocol::TermResizeRequest& p);
  boost::asio::awaitable<void> kill(const conn::Request<protocol::TermKillRequest>& r);
  boost::asio::awaitable<void> forward(std::shared_ptr<void> keep, std::string sessionID,
                                       std::shared_ptr<pty::OutputQueue> queue);
  boost::asio::awaitable<void> replySnapshot(const std::string& requestID);
  void sessionExited(const std::string& sessionID, std::int64_t code);
  boost::asio::awaitable<void> sendExit(std::shared_ptr<void> keep, std::string sessionID,
                                        std::int64_t code);

  conn::Session& s_;
  const conn::Services& svc_;
  Deps deps_;

  // Guards the attachments: the handlers run on the connection's loop,
  // close() may come from any thread.
  mutable std::mutex termMu_;
  std::map<std::string, Attachment, std::less<>> attached_;
  bool closed_ = false;
  std::shared_ptr<ExitSink> exitSink_;
  std::function<void()> removeExitListener_;
};

}  // namespace corvane::terminal
