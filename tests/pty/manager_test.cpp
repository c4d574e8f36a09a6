// Sessions of the Manager over real programs under real pseudo-terminals:
// fan-out, console size, history replay, exit codes, lifecycle, resources.
#include "pty/manager.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pty/exit_recorder.h"
#include "pty_fixture.h"
#include "util/clock.h"

namespace corvane::pty {
namespace {

using testing::kWait;
using testing::OnTerminal;
using testing::ReadUntil;

// The exit callbacks a Manager made, in order.
struct Exits : testing::ExitRecorder {
  Exits() : ExitRecorder(kWait) {}
};

protocol::TermCreateRequest shReq(std::string script) {
  protocol::TermCreateRequest r;
  r.command = "/bin/sh";
  r.args = {"-c", std::move(script)};
  return r;
}

Manager::Options testOptions(util::Clock* clock = nullptr) {
  Manager::Options o;
  o.environment = [] {
    return std::vector<std::string>{"PATH=/usr/bin:/bin", "LC_ALL=C", "TERM=xterm-256color"};
  };
  o.homeDir = [] { return std::string("/tmp"); };
  if (clock != nullptr) o.clock = clock;
  return o;
}

class ManagerTest : public ::testing::Test {
 protected:
  Exits exits_;
  util::FakeClock clock_;
  Manager m_{exits_.fn(), testOptions(&clock_)};

  std::shared_ptr<Session> create(protocol::TermCreateRequest r) {
    auto s = m_.Create("", r);
    EXPECT_TRUE(s) << s.error().text;
    return s ? *s : nullptr;
  }
};

TEST_F(ManagerTest, OutputReachesEverySubscriber) {
  auto s = create(shReq("while read l; do echo got:$l; done"));
  ASSERT_TRUE(s);
  auto a = s->Subscribe(0, 0);
  auto b = s->Subscribe(0, 0);
  EXPECT_EQ(s->Info().clients, 2);
  ASSERT_TRUE(s->WriteInput(std::string_view("hello\n")));
  EXPECT_NE(ReadUntil(*a.queue, "got:hello\r\n").find("got:hello\r\n"), std::string::npos);
  EXPECT_NE(ReadUntil(*b.queue, "got:hello\r\n").find("got:hello\r\n"), std::string::npos);
  b.unsubscribe();
  EXPECT_TRUE(b.queue->closed());
  EXPECT_EQ(s->Info().clients, 1);
  ASSERT_TRUE(s->WriteInput(std::string_view("again\n")));
  EXPECT_NE(ReadUntil(*a.queue, "got:again").find("got:again"), std::string::npos);
}

TEST_F(ManagerTest, ConsoleTakesTheSmallestColsAndRowsOfTheDevices) {
  auto s = create(shReq("while read l; do echo SIZE $(stty size); done"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Info().cols, kDefaultCols);
  EXPECT_EQ(s->Info().rows, kDefaultRows);
  auto probe = s->Subscribe(0, 0);
  // What the program itself sees, not only the record.
  auto seen = [&](const std::string& want) {
    EXPECT_TRUE(s->WriteInput(std::string_view("\n")));
    return ReadUntil(*probe.queue, want).find(want) != std::string::npos;
  };
  auto a = s->Subscribe(100, 40);
  auto b = s->Subscribe(80, 50);
  EXPECT_EQ(s->Info().cols, 80);
  EXPECT_EQ(s->Info().rows, 40);
  EXPECT_TRUE(seen("SIZE 40 80"));
  b.resize(120, 60);
  EXPECT_EQ(s->Info().cols, 100);
  EXPECT_EQ(s->Info().rows, 40);
  b.resize(80, 50);
  b.unsubscribe();
  EXPECT_EQ(s->Info().cols, 100);
  EXPECT_EQ(s->Info().rows, 40);
  EXPECT_TRUE(seen("SIZE 40 100"));
  b.unsubscribe();   // twice is once
  b.resize(10, 10);  // after unsubscribing: no effect
  EXPECT_EQ(s->Info().cols, 100);
  a.unsubscribe();  // the last sized device leaves: the size stays
  EXPECT_EQ(s->Info().cols, 100);
  EXPECT_EQ(s->Info().rows, 40);
  // A device at 0 x 0 counts as a client but not for the size.
  auto zero = s->Subscribe(0, 0);
  zero.resize(0, 10);
  EXPECT_EQ(s->Info().clients, 2);
  EXPECT_EQ(s->Info().cols, 100);
  // A direct resize sets exactly the size, 0 dimensions ignored.
  EXPECT_TRUE(s->Resize(0, 5));
  EXPECT_TRUE(s->Resize(70, 20));
  EXPECT_EQ(s->Info().cols, 70);
  EXPECT_TRUE(seen("SIZE 20 70"));
}

TEST_F(ManagerTest, ReplayHoldsTheLastMebibyteOfOutput) {
  // 200,000 numbered lines: about 1.3 MB under the terminal.
  auto s = create(shReq("seq 1 200000"));
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->WaitDone(kWait * 3));
  std::string all;
  for (int i = 1; i <= 200000; ++i) all += std::to_string(i) + "\r\n";
  ASSERT_GT(all.size(), RingBuffer::kSize);
  const auto sub = s->Subscribe(0, 0);
  const std::string replay(sub.replay.begin(), sub.replay.end());
  ASSERT_EQ(replay.size(), RingBuffer::kSize);
  EXPECT_TRUE(replay == all.substr(all.size() - RingBuffer::kSize));
  // A second attach replays the same.
  EXPECT_EQ(s->Subscribe(0, 0).replay, sub.replay);
}

TEST_F(ManagerTest, EveryByteIsInTheReplayOrTheQueueNeverBoth) {
  // Through cat: large writes, so the output stays far below a queue of chunks.
  auto s = create(shReq("read go; seq 1 30000 | cat"));
  ASSERT_TRUE(s);
  std::string all;
  for (int i = 1; i <= 30000; ++i) all += std::to_string(i) + "\r\n";
  ASSERT_TRUE(s->WriteInput(std::string_view("\n")));
  // Attach while the output is being written.
  std::string got;
  while (got.find("1\r\n") == std::string::npos) {
    auto early = s->Subscribe(0, 0);
    got.assign(early.replay.begin(), early.replay.end());
    early.unsubscribe();
  }
  auto sub = s->Subscribe(0, 0);
  std::string seen(sub.replay.begin(), sub.replay.end());
  if (!seen.ends_with("\r\n30000\r\n")) seen += ReadUntil(*sub.queue, "\r\n30000\r\n");
  // The terminal echoes the "\n" typed in as "\r\n" before the numbers.
  EXPECT_TRUE(seen.ends_with(all)) << seen.size();
  EXPECT_EQ(sub.queue->dropped(), 0u);
}

TEST_F(ManagerTest, AnEmptySessionReplaysNothing) {
  auto s = create(shReq("read x"));
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->Subscribe(0, 0).replay.empty());
}

struct ExitCase {
  const char* name;
  std::string script;
  bool kill;
  std::int64_t code;
};

TEST_F(ManagerTest, ExitCallbackOnceWithTheExitCode) {
  const std::vector<ExitCase> cases = {
      {"normal exit", "exit 0", false, 0},
      {"non-zero exit", "exit 3", false, 3},
      {"killed by a signal of its own", "kill -TERM $$", false, 128 + 15},
      {"killed through the manager", "sleep 1000", true, 128 + 9},
  };
  for (const auto& c : cases) {
    auto s = create(shReq(c.script));
    ASSERT_TRUE(s) << c.name;
    if (c.kill) {
      EXPECT_TRUE(m_.Kill(s->id())) << c.name;
    }
    EXPECT_EQ(exits_.wait(s->id()), c.code) << c.name;
    s->WaitFinished();
    EXPECT_EQ(exits_.count(s->id()), 1u) << c.name;
    EXPECT_EQ(m_.Get(s->id()) != nullptr, !c.kill) << c.name;
  }
}

// The queues attached at the end close with the exit code after their last
// chunk, before any exit callback or listener runs; a queue attached later,
// or let go before, has no code. Listeners follow the Manager's callback
// until removed.
TEST_F(ManagerTest, AttachedQueuesEndWithTheExitCodeBeforeTheListenersRun) {
  struct Heard {
    std::mutex mu;
    std::vector<std::string> order;
  } heard;
  std::shared_ptr<OutputQueue> watched;
  const std::function<void()> removeListener =
      m_.AddExitListener([&](const std::string& id, std::int64_t) {
        std::lock_guard lock(heard.mu);
        // The queue is ended and holds everything by now.
        heard.order.push_back(id + (watched && watched->exitCode() ? " ended" : " open"));
      });
  m_.AddExitListener([&](const std::string& id, std::int64_t) {
    std::lock_guard lock(heard.mu);
    heard.order.push_back(id + " removed");
  })();  // removed at once

  auto s = create(shReq("read go; head -c 200000 /dev/zero | tr '\\0' z; exit 6"));
  ASSERT_TRUE(s);
  auto kept = s->Subscribe(0, 0);
  auto left = s->Subscribe(0, 0);
  {
    std::lock_guard lock(heard.mu);
    watched = kept.queue;
  }
  left.unsubscribe();
  ASSERT_TRUE(s->WriteInput(std::string_view("go\n")));
  EXPECT_EQ(exits_.wait(s->id()), 6);
  s->WaitFinished();
  std::size_t zs = 0;
  while (auto c = kept.queue->TryPop()) zs += std::count((*c)->begin(), (*c)->end(), 'z');
  EXPECT_EQ(zs, 200000u);
  EXPECT_TRUE(kept.queue->closed());
  EXPECT_EQ(kept.queue->exitCode(), 6);
  EXPECT_EQ(left.queue->exitCode(), std::nullopt);
  auto late = s->Subscribe(0, 0);
  EXPECT_EQ(late.queue->exitCode(), std::nullopt);
  {
    std::lock_guard lock(heard.mu);
    EXPECT_EQ(heard.order, std::vector<std::string>{s->id() + " ended"});
  }
  removeListener();
}

TEST(ManagerResources, AnExitListenerMayBeRemovedAfterTheManagerHasGone) {
  std::function<void()> remove;
  {
    Manager m(nullptr, testOptions());
    remove = m.AddExitListener([](const std::string&, std::int64_t) {});
  }
  remove();  // touching the gone Manager would be a use after free
}

TEST_F(ManagerTest, AnEndedSessionStaysListedUntilKilled) {
  auto s = create(shReq("exit 4"));
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->WaitDone(kWait));
  const auto list = m_.List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].running);
  EXPECT_EQ(list[0].exit_code, 4);
  const auto w = s->WriteInput(std::string_view("x"));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().text, kNotRunningText);
  EXPECT_TRUE(s->Resize(90, 30)) << "an ended session keeps the size";
  EXPECT_EQ(s->Info().cols, 90);
  EXPECT_TRUE(s->Kill()) << "killing an ended process is no error";
  EXPECT_TRUE(m_.Kill(s->id()));
  EXPECT_TRUE(m_.List().empty());
  const auto again = m_.Kill(s->id());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, kSessionNotFoundText);
}

TEST_F(ManagerTest, SessionRunsOnWithoutDevices) {
  auto s = create(shReq("while read l; do echo got:$l; done"));
  ASSERT_TRUE(s);
  s->Subscribe(80, 24).unsubscribe();
  ASSERT_TRUE(s->WriteInput(std::string_view("alone\n")));
  auto later = s->Subscribe(0, 0);
  const std::string replay(later.replay.begin(), later.replay.end());
  std::string seen =
      replay + (replay.find("got:alone") == std::string::npos ? ReadUntil(*later.queue, "got:alone")
                                                              : std::string());
  EXPECT_NE(seen.find("got:alone"), std::string::npos);
  EXPECT_TRUE(s->Info().running);
}

TEST_F(ManagerTest, IdsCountFromOneAndAFailedStartUsesNone) {
  auto bad = m_.Create(
      "", shReq("true") = [] {
        protocol::TermCreateRequest r;
        r.command = "corvane-no-such-program";
        return r;
      }());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text,
            "start pty (corvane-no-such-program): exec: \"corvane-no-such-program\": executable "
            "file not found in $PATH");
  EXPECT_TRUE(m_.List().empty());
  auto one = create(shReq("exit 0"));
  auto two = create(shReq("exit 0"));
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->id(), "pty-1");
  EXPECT_EQ(two->id(), "pty-2");
  EXPECT_TRUE(m_.Kill("pty-1"));
  auto three = create(shReq("exit 0"));
  ASSERT_TRUE(three);
  EXPECT_EQ(three->id(), "pty-3") << "never reused";
}

TEST_F(ManagerTest, ARequestWithNothingStartsTheLoginShellAtHome) {
  Manager m(nullptr, [] {
    auto o = testOptions();
    o.defaultShell = [] { return ShellCommand{"/bin/sh", {"-l"}}; };
    o.homeDir = [] { return std::string("/tmp/"); };
    return o;
  }());
  protocol::TermCreateRequest r;
  r.args = {"ignored"};
  auto s = m.Create("", r);
  ASSERT_TRUE(s) << s.error().text;
  const auto info = (*s)->Info();
  EXPECT_EQ(info.command, "/bin/sh -l");
  EXPECT_EQ(info.title, "sh (tmp)");
  EXPECT_EQ(info.cwd, "/tmp/");
  EXPECT_EQ(info.cols, 120);
  EXPECT_EQ(info.rows, 36);
  EXPECT_TRUE(info.running);
  EXPECT_EQ(info.session_id, "pty-1");
}

TEST_F(ManagerTest, RecordOfACreatedSession) {
  clock_.Set(util::SysTime(std::chrono::seconds(1'800'000'000)));
  protocol::TermCreateRequest r = shReq("read x");
  r.cwd = "/usr";
  r.cols = 90;
  r.rows = 20;
  r.preset_id = "shell";
  // The catalog's program wins over the request's command; the args stay.
  auto s = m_.Create("/bin/dash", r);
  ASSERT_TRUE(s) << s.error().text;
  const auto info = (*s)->Info();
  EXPECT_EQ(info.command, "/bin/dash -c read x");
  EXPECT_EQ(info.title, "dash (usr)");
  EXPECT_EQ(info.cwd, "/usr");
  EXPECT_EQ(info.cols, 90);
  EXPECT_EQ(info.rows, 20);
  EXPECT_EQ(info.created_at, 1'800'000'000);
  EXPECT_EQ(info.preset_id, "shell");
  r.title = "mine";
  auto titled = m_.Create("", r);
  ASSERT_TRUE(titled);
  EXPECT_EQ((*titled)->Info().title, "mine");
}

TEST_F(ManagerTest, ListIsOldestFirst) {
  for (int i = 0; i < 11; ++i) {
    clock_.Set(util::SysTime(std::chrono::seconds(i < 5 ? 2000 - i : 1000)));
    ASSERT_TRUE(create(shReq("read x")));
  }
  const auto list = m_.List();
  ASSERT_EQ(list.size(), 11u);
  for (std::size_t i = 1; i < list.size(); ++i) {
    EXPECT_LE(list[i - 1].created_at, list[i].created_at);
  }
  EXPECT_EQ(list.front().session_id, "pty-6");
  EXPECT_EQ(list[5].session_id, "pty-11") << "the same second by number";
  EXPECT_EQ(list.back().session_id, "pty-1");
}

struct StatusCase {
  const char* name;
  std::string preset;
  std::string screen;
  std::string aiStatus, voice;
};

TEST_F(ManagerTest, AgentStatusFromTheScreenOfARunningSession) {
  const std::vector<StatusCase> cases = {
      {"plain shell at a prompt", "", "$ ", "", ""},
      {"shell preset is a plain shell", "shell", "$ ", "", ""},
      {"plain shell asking [y/n]", "", "Remove it? [y/n] ", "approval", ""},
      {"agent preset at a prompt", "claude", "> ", "idle", "text"},
      {"agent preset busy", "codex", "Working (3s) esc to interrupt", "working", "text"},
  };
  for (const auto& c : cases) {
    auto r = shReq("printf '%s' \"$0\"; echo; echo END; read x");
    r.args.push_back(c.screen);
    r.preset_id = c.preset;
    auto s = create(r);
    ASSERT_TRUE(s) << c.name;
    auto sub = s->Subscribe(0, 0);
    const std::string shown(sub.replay.begin(), sub.replay.end());
    if (shown.find("END") == std::string::npos) ReadUntil(*sub.queue, "END");
    const auto info = s->Info();
    EXPECT_EQ(info.ai_status, c.aiStatus) << c.name;
    EXPECT_EQ(info.voice, c.voice) << c.name;
    ASSERT_TRUE(m_.Kill(s->id()));
    ASSERT_TRUE(s->WaitDone(kWait));
    EXPECT_EQ(s->Info().ai_status, "") << c.name << ": ended";
    EXPECT_EQ(s->Info().voice, "") << c.name << ": ended";
  }
}

TEST_F(ManagerTest, ASubscriberThatStopsReadingCostsOnlyItsQueue) {
  // 600 bursts, each at least one chunk; the next comes when the reading
  // device has seen this one, so that device keeps up whatever the load.
  auto s =
      create(shReq("i=0; while [ $i -lt 600 ]; do echo burst:$i; read ack; i=$((i+1)); done;"
                   "echo DONE"));
  ASSERT_TRUE(s);
  auto stalled = s->Subscribe(0, 0);
  auto reader = s->Subscribe(0, 0);
  std::string got(reader.replay.begin(), reader.replay.end());
  for (int i = 0; i < 600; ++i) {
    const std::string want = "burst:" + std::to_string(i) + "\r\n";
    if (got.find(want) == std::string::npos) got += ReadUntil(*reader.queue, want);
    ASSERT_NE(got.find(want), std::string::npos) << i;
    ASSERT_TRUE(s->WriteInput(std::string_view("\n")));
  }
  if (got.find("DONE\r\n") == std::string::npos) got += ReadUntil(*reader.queue, "DONE\r\n");
  ASSERT_TRUE(got.ends_with("DONE\r\n"));
  EXPECT_EQ(reader.queue->dropped(), 0u) << "the reading device lost nothing";
  EXPECT_EQ(stalled.queue->size(), OutputQueue::kCapacity) << "the stalled one holds its queue";
  EXPECT_GT(stalled.queue->dropped(), 0u);
  // Its queue holds the newest chunks: the last one ends the output.
  std::string last;
  while (auto c = stalled.queue->TryPop()) last.assign((*c)->begin(), (*c)->end());
  EXPECT_TRUE(got.ends_with(last));
}

// Open descriptors of this process.
std::size_t openFds() {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

TEST(ManagerResources, TwoHundredSessionsLeaveNoDescriptorOrProcess) {
  const std::size_t before = openFds();
  {
    Exits exits;
    Manager m(exits.fn(), testOptions());
    std::vector<std::shared_ptr<Session>> all;
    for (int i = 0; i < 200; ++i) {
      // Half end by themselves, half are killed while running.
      auto s = m.Create("", shReq(i % 2 == 0 ? "exit 0" : "sleep 1000"));
      ASSERT_TRUE(s) << i << ": " << s.error().text;
      auto sub = (*s)->Subscribe(80, 24);
      if (i % 3 == 0) sub.unsubscribe();
      ASSERT_TRUE(m.Kill((*s)->id()));
      all.push_back(*s);
    }
    for (auto& s : all) {
      s->WaitFinished();
      EXPECT_FALSE(s->Info().running);
    }
    EXPECT_TRUE(m.List().empty());
  }
  EXPECT_EQ(openFds(), before);
  // No child left, running or a zombie.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ManagerResources, KillNeverWaitsForTheExitCallback) {
  // The exit callback (a broadcast) may be slow; removing and dropping the
  // session must not wait for it, nor for the process to be reaped.
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;
  Manager m(
      [&](const std::string&, std::int64_t) {
        std::unique_lock lock(mu);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
      },
      testOptions());
  auto s = m.Create("", shReq("sleep 1000"));
  ASSERT_TRUE(s);
  const std::string id = (*s)->id();
  s->reset();  // the Manager holds the only reference
  auto killed = std::async(std::launch::async, [&] { return m.Kill(id).has_value(); });
  const bool returned = killed.wait_for(kWait) == std::future_status::ready;
  {
    std::unique_lock lock(mu);
    cv.wait_for(lock, kWait, [&] { return entered; });
    EXPECT_TRUE(entered);
    release = true;
    cv.notify_all();
  }
  EXPECT_TRUE(returned) << "Kill waited for the exit callback";
  EXPECT_TRUE(killed.get());
}

TEST(ManagerResources, DestroyingTheManagerEndsEverySession) {
  Exits exits;
  std::shared_ptr<Session> held;
  {
    Manager m(exits.fn(), testOptions());
    auto a = m.Create("", shReq("sleep 1000"));
    ASSERT_TRUE(a);
    held = *a;
    ASSERT_TRUE(m.Create("", shReq("sleep 1000")));
  }
  // The Manager waited for the exit callbacks of every session.
  EXPECT_EQ(exits.count("pty-1"), 1u);
  EXPECT_EQ(exits.count("pty-2"), 1u);
  EXPECT_FALSE(held->Info().running);
}

}  // namespace
}  // namespace corvane::pty
