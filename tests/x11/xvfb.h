// Test fixtures for the X11 provider: a private Xvfb server (optionally with
// openbox managing it) and real test windows drawn by the
// corvane_test_window program.
//
//   auto x = Xvfb::Start({.windowManager = true});
//   ASSERT_TRUE(x) << x.error().text;
//   auto w = TestWindow::Spawn((*x)->display(), {"--title", "Editor"});
//   ASSERT_TRUE(w) << w.error().text;
//   ... (*w)->id() ...
//
// The server listens on no TCP port and is stopped, with its window manager,
// when the Xvfb object goes. Its display number is the object's for its
// whole life, also while the server is stopped (see Restart): a number far
// above the ones servers that choose their own take (-displayfd alone takes
// the lowest free one), claimed by this process before the server starts on
// it. Test windows end with their TestWindow.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace corvane::testing {

struct XvfbOptions {
  // Start openbox and wait until it manages the screen.
  bool windowManager = false;
  // The screen as Xvfb takes it: WIDTHxHEIGHTxDEPTH.
  std::string screen = "1280x800x24";
};

class Xvfb {
 public:
  static Result<std::unique_ptr<Xvfb>> Start(XvfbOptions opts = {});
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":N"
  const std::string& display() const { return display_; }
  int number() const { return number_; }
  bool running() const { return serverPid_ > 0; }
  pid_t serverPid() const { return serverPid_; }
  pid_t windowManagerPid() const { return wmPid_; }

  // Stops the window manager and the server and waits for both to end.
  // Until Restart no other server can start on the display number, and a
  // client that connects to it is refused at once.
  void Stop();
  // Stops only the window manager (the windows stay, unmanaged from then on).
  void StopWindowManager();
  // Starts the server again on the same display number, with a window
  // manager when it had one.
  Result<> Restart();

 private:
  Xvfb() = default;
  // Takes `number` for this object when no one else has it.
  bool claim(int number);
  void release();
  // Keeps the display's socket name bound while no server of ours runs.
  void holdDisplay();
  Result<> startServer();
  Result<> startWindowManager();

  XvfbOptions opts_;
  std::filesystem::path dir_;
  std::string display_;
  int number_ = -1;
  pid_t serverPid_ = -1;
  pid_t wmPid_ = -1;
  // Bound for the object's life: other Xvfb objects skip the number.
  int claim_ = -1;
  // The X server's own socket name, bound while our server is down.
  int hold_ = -1;
};

// One window of the corvane_test_window program (see test_window.cpp for its
// options). Spawn returns once the window exists and is drawn (mapped, when
// it maps itself).
class TestWindow {
 public:
  static Result<std::unique_ptr<TestWindow>> Spawn(const std::string& display,
                                                   std::vector<std::string> args);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  std::uint32_t id() const { return id_; }
  pid_t pid() const { return pid_; }
  // The next line the program printed (with --events, one per event it got),
  // or nothing within `timeout`.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // Ends the program (its window goes with its connection) and waits for it.
  void Close();

 private:
  TestWindow() = default;
  std::uint32_t id_ = 0;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

// Asks `done` again and again until it answers true or `timeout` passes; for
// waiting on other processes (the server, the window manager, a window's
// program), which no clock of ours can advance.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs `argv` with `env` added to this process's environment; its standard
// output goes to `stdoutFd` (or /dev/null when -1) and its standard error to
// `stderrPath` (or /dev/null when empty). `passFd` is handed to the child as
// `childFd` when both are set. The child is killed when the thread that
// spawned it ends (so a test that dies leaves no server behind): spawn from
// a thread that lives as long as the child should.
Result<pid_t> SpawnProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, int stdoutFd = -1,
                           const std::filesystem::path& stderrPath = {}, int passFd = -1,
                           int childFd = -1);
// SIGTERM, then SIGKILL when it has not ended within `grace`; reaps it.
void StopProcess(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(3));

}  // namespace corvane::testing
