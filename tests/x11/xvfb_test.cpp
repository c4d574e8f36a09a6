// The fixture's own promise, which every reconnect test leans on: a stopped
// server's display number stays the Xvfb object's until Restart, whatever
// else starts servers meanwhile.
#include "x11/xvfb.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <set>

#include "platform/x11/x_connection.h"

namespace corvane::testing {
namespace {

using platform::x11::XConnection;

// Runs an Xvfb outside the fixture and says whether it ended on its own
// (refused the display) rather than coming up.
bool ServerRefuses(const std::vector<std::string>& argv) {
  auto pid = SpawnProcess(argv, {});
  if (!pid) return false;
  int status = 0;
  const bool ended = WaitUntil([&] { return ::waitpid(*pid, &status, WNOHANG) == *pid; });
  if (!ended) StopProcess(*pid);
  return ended && WIFEXITED(status) && WEXITSTATUS(status) != 0;
}

TEST(XvfbFixture, AStoppedServersNumberStaysItsOwnUntilRestart) {
  auto x = Xvfb::Start();
  ASSERT_TRUE(x) << x.error().text;
  const std::string display = (*x)->display();
  (*x)->Stop();

  // A client finds no server there, at once.
  EXPECT_FALSE(XConnection::Open(display));
  // A server started on that number by hand does not get it ...
  EXPECT_TRUE(ServerRefuses({"Xvfb", display, "-nolisten", "tcp"}));
  // ... and the fixture's other servers take other numbers.
  std::set<std::string> others;
  std::vector<std::unique_ptr<Xvfb>> servers;
  for (int i = 0; i < 3; ++i) {
    auto o = Xvfb::Start();
    ASSERT_TRUE(o) << o.error().text;
    others.insert((*o)->display());
    servers.push_back(std::move(*o));
  }
  EXPECT_EQ(others.size(), 3u);
  EXPECT_FALSE(others.contains(display));

  ASSERT_TRUE((*x)->Restart());
  EXPECT_EQ((*x)->display(), display);
  EXPECT_TRUE((*x)->running());
  EXPECT_TRUE(XConnection::Open(display));
  // Restarting a running server stops it first and comes back the same.
  ASSERT_TRUE((*x)->Restart());
  EXPECT_TRUE(XConnection::Open(display));
}

TEST(XvfbFixture, AGoneObjectLetsItsNumberGo) {
  std::string display;
  {
    auto x = Xvfb::Start();
    ASSERT_TRUE(x) << x.error().text;
    display = (*x)->display();
  }
  EXPECT_FALSE(XConnection::Open(display));
  // Nothing of the fixture is left on the number: a server gets it.
  auto pid = SpawnProcess({"Xvfb", display, "-nolisten", "tcp"}, {});
  ASSERT_TRUE(pid) << pid.error().text;
  EXPECT_TRUE(WaitUntil([&] { return XConnection::Open(display).has_value(); }));
  StopProcess(*pid);
}

}  // namespace
}  // namespace corvane::testing
