// One terminal session: a process under a pseudo-terminal, the last 1 MiB of
// its output, and the devices attached to it.
//
// A session belongs to the host, not to a connection: it runs on when every
// device has left, and stays (not running, with its exit code) after its
// process has ended, until the Manager kills it. One reading thread per
// session reads the output, keeps it in the history and offers each chunk to
// every subscriber's queue without waiting; when the output ends it reaps
// the process and calls the exit callback, once.
//
// Every operation is safe from any thread. No operation takes the Manager's
// lock; the session's lock is never held while the exit callback runs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "protocol/json_marks.h"
#include "protocol/records.h"
#include "pty/backend.h"
#include "pty/output_queue.h"
#include "pty/ring_buffer.h"
#include "util/error.h"

namespace corvane::pty {

inline constexpr std::string_view kNotRunningText = "terminal session is not running";

// How much of the output's tail Info classifies for the agent status.
inline constexpr std::size_t kInfoTailBytes = 8192;
// The largest read of the output: each read is one chunk.
inline constexpr std::size_t kReadChunkBytes = 16384;

// Called once per session with its id and exit code when its process has
// ended (by itself or by a kill), on the session's reading thread.
using ExitFn = std::function<void(const std::string& sessionID, std::int64_t exitCode)>;

// One device's attachment, from Subscribe.
struct Subscription {
  std::uint64_t id = 0;
  // The history at the moment of subscribing, oldest byte first. Every
  // output byte is either in it or arrives through the queue, never both
  // (apart from chunks a full queue dropped).
  protocol::Bytes replay;
  // Ended (OutputQueue::End) with the exit code after the last chunk when
  // the process ends while the device is attached.
  std::shared_ptr<OutputQueue> queue;
  // Reports this device's size; a 0 dimension is ignored. The console takes
  // the smallest cols and the smallest rows of the attached devices.
  std::function<void(std::uint16_t cols, std::uint16_t rows)> resize;
  // Ends the attachment and closes the queue; runs at most once.
  std::function<void()> unsubscribe;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  // Made by the Manager, which calls start() once it holds the session.
  Session(protocol::TermSessionInfo info, std::unique_ptr<PtyBackend> pty, ExitFn onExit);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string& id() const { return id_; }

  // The record with `clients` counted now and, while running, `ai_status`
  // and `voice` read off the last 8 KiB of output.
  protocol::TermSessionInfo Info() const;

  // Writes the bytes to the process unchanged, all of them or none: what
  // the terminal does not take at once waits and follows in order.
  // kNotRunningText once it has ended; kInputFullText, with nothing written,
  // when the program does not take its input and too much already waits.
  Result<> WriteInput(std::span<const std::uint8_t> data);
  Result<> WriteInput(std::string_view data);

  // Sets the console to exactly cols x rows (until the devices' sizes are
  // fitted again); a 0 dimension does nothing. On an ended session only the
  // stored size changes.
  Result<> Resize(std::uint16_t cols, std::uint16_t rows);

  // Attaches a device; cols x rows is its size, 0 when it has none yet.
  Subscription Subscribe(std::uint16_t cols, std::uint16_t rows);

  // Ends the process. No error when it has already ended.
  Result<> Kill();

  // A dictated prompt for the agent in this session, and a recording.
  Result<> SendPrompt(std::string_view text);
  Result<> SendVoice(protocol::Bytes audio, std::string_view ext);

  // Whether the process has ended and the session is final; Done waits up
  // to `timeout` for it.
  bool done() const;
  bool WaitDone(std::chrono::steady_clock::duration timeout) const;
  // Waits until the reading thread has returned from the exit callback and
  // let go of the session.
  void WaitFinished() const;

  // Starts the reading thread. Once.
  void start();

 private:
  void readLoop();
  void fitToDevices();
  void resizeSub(std::uint64_t sub, std::uint16_t cols, std::uint16_t rows);
  void unsubscribe(std::uint64_t sub);

  const std::string id_;
  const ExitFn onExit_;

  mutable std::mutex mu_;
  protocol::TermSessionInfo info_;
  std::shared_ptr<PtyBackend> pty_;  // null once the process has ended
  RingBuffer ring_;
  std::map<std::uint64_t, std::shared_ptr<OutputQueue>> subs_;
  std::map<std::uint64_t, std::pair<std::uint16_t, std::uint16_t>> sizes_;
  std::atomic<std::uint64_t> nextSubID_{0};

  mutable std::mutex doneMu_;
  mutable std::condition_variable doneCv_;
  bool done_ = false;
  // Raised by the reading thread after the exit callback, when it has let
  // go of the session (which may be gone by then).
  struct Finish {
    std::mutex mu;
    std::condition_variable cv;
    bool finished = false;
  };
  const std::shared_ptr<Finish> finish_ = std::make_shared<Finish>();

  std::thread reader_;
};

}  // namespace corvane::pty
