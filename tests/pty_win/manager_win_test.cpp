// The terminal session manager over the pseudo-console backend with its
// Windows defaults: output to a device, input, exit codes, kill, a failed
// start.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "conpty_fixture.h"
#include "pty/exit_recorder.h"
#include "pty/manager.h"

namespace corvane::pty {
namespace {

using testing::kWait;

// The exit callbacks a Manager made, in order.
struct Exits : testing::ExitRecorder {
  // kWait is the same bound that the output waits use, so a slow start under Wine does not fail
  // the exit waits first.
  Exits() : ExitRecorder(kWait) {}
};

protocol::TermCreateRequest cmdReq(std::string script) {
  protocol::TermCreateRequest r;
  r.command = "cmd.exe";
  r.args = {"/c", std::move(script)};
  r.cols = 200;
  return r;
}

// Everything a device gets until the output holds `needle` or ends.
std::string readUntil(const Subscription& sub, std::string_view needle) {
  // The replay holds what was output before the subscription, so the needle may be found without
  // any Pop.
  std::string got(sub.replay.begin(), sub.replay.end());
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (got.find(needle) == std::string::npos) {
    // The time left is worked out anew on each pass, so all waits together stay within kWait,
    // however many chunks arrive.
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    auto c = sub.queue->Pop(left);
    // Pop without a chunk means a closed queue, which ends the loop, or a timeout, after which the
    // deadline check above decides. In both cases the text so far is returned, so callers search
    // it again for the needle.
    if (!c) {
      if (sub.queue->closed()) break;
      continue;
    }
    got.append((*c)->begin(), (*c)->end());
  }
  return got;
}

TEST(ManagerWin, ASessionOnTheConsoleShowsOutputTakesInputAndEnds) {
  Exits exits;
  Manager m(exits.fn());
  auto s = m.Create("", cmdReq("set /p X=name? & call echo hello-[%X%] & exit 5"));
  ASSERT_TRUE(s.has_value()) << s.error().text;
  const std::string id = (*s)->Info().session_id;
  EXPECT_EQ(id, "pty-1");
  auto sub = (*s)->Subscribe(100, 30);
  ASSERT_NE(readUntil(sub, "name?").find("name?"), std::string::npos);
  // The prompt was seen first, so the input goes to a program that is already waiting for it.
  EXPECT_TRUE((*s)->WriteInput("corvane\r").has_value());
  const auto out = readUntil(sub, "hello-[corvane]");
  EXPECT_NE(out.find("hello-[corvane]"), std::string::npos) << out;
  // The exit is awaited before List is read, because the checks below expect the session to be
  // marked as ended, with its code.
  EXPECT_EQ(exits.wait(id), 5);

  const auto list = m.List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].running);
  EXPECT_EQ(list[0].exit_code, 5);
  // The listed command is the program and its arguments joined with single spaces, without quotes.
  EXPECT_EQ(list[0].command, "cmd.exe /c set /p X=name? & call echo hello-[%X%] & exit 5");
  const auto w = (*s)->WriteInput("late\r");
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().text, "terminal session is not running");
  sub.unsubscribe();
  // The program has ended already; here Kill is what takes the session off the list.
  EXPECT_TRUE(m.Kill(id).has_value());
  EXPECT_TRUE(m.List().empty());
}

TEST(ManagerWin, KillEndsARunningSessionWithCodeOne) {
  Exits exits;
  Manager m(exits.fn());
  auto s = m.Create("", cmdReq("echo ready & set /p X="));
  ASSERT_TRUE(s.has_value()) << s.error().text;
  const std::string id = (*s)->Info().session_id;
  auto sub = (*s)->Subscribe(0, 0);
  // Seeing the output first makes sure that the kill meets a running program.
  ASSERT_NE(readUntil(sub, "ready").find("ready"), std::string::npos);
  EXPECT_TRUE(m.Kill(id).has_value());
  EXPECT_EQ(exits.wait(id), 1);
  sub.unsubscribe();
}

TEST(ManagerWin, AProgramThatDoesNotExistFailsTheCreateAndUsesNoId) {
  Exits exits;
  Manager m(exits.fn());
  protocol::TermCreateRequest r;
  r.command = "no-such-program-corvane";
  auto s = m.Create("", r);
  ASSERT_FALSE(s.has_value());
  // The manager puts its own "start pty" text in front of the backend's error and keeps that error
  // as it is.
  EXPECT_EQ(s.error().text.rfind(
                "start pty (no-such-program-corvane): CreateProcess(no-such-program-corvane): ", 0),
            0u)
      << s.error().text;
  auto ok = m.Create("", cmdReq("exit 0"));
  ASSERT_TRUE(ok.has_value()) << ok.error().text;
  // The failed Create came first on this manager, yet the first session that starts still gets
  // number 1.
  EXPECT_EQ((*ok)->Info().session_id, "pty-1");
  EXPECT_EQ(exits.wait("pty-1"), 0);
}

}  // namespace
}  // namespace corvane::pty
