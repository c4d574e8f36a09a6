// The fixture's own promise, which every reconnect test leans on: a stopped
// server's display number stays the Xvfb object's until Restart, whatever
// else starts servers meanwhile.
#include "x11/xvfb.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <set>

#include "platform/x11/capture_x11.h"
#include "platform/x11/x_connection.h"
#include "x11/capture_decode.h"

namespace corvane::testing {
namespace {

using platform::x11::X11Capture;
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

// A covered test window repaints what the capture's redirection exposes, so
// that it shows its own picture, as a real program's window does (drawing
// that is never sent out left the covered part black).
TEST(TestWindowProgram, ACoveredWindowRepaintsWhatItsCaptureExposes) {
  for (bool wm : {false, true}) {
    auto x = Xvfb::Start({.windowManager = wm});
    ASSERT_TRUE(x) << x.error().text;
    auto below =
        TestWindow::Spawn((*x)->display(), {"--title", "Below", "--geometry", "640x400+40+40"});
    ASSERT_TRUE(below) << below.error().text;
    // Over the white bottom right quarter.
    auto above = TestWindow::Spawn(
        (*x)->display(),
        {"--title", "Above", "--pattern", "solid:ff00ff", "--geometry", "500x300+400+250"});
    ASSERT_TRUE(above) << above.error().text;
    X11Capture cap((*x)->display());
    auto thumb = cap.WindowThumbnail((*below)->id(), 320);
    ASSERT_TRUE(thumb) << thumb.error().text;
    DecodedJpeg pic = DecodeJpeg(thumb->Jpeg);
    const int w = pic.width, h = pic.height;
    EXPECT_TRUE(pic.near(w / 4, h / 4, 0xff0000)) << wm;
    EXPECT_TRUE(pic.near(3 * w / 4, 3 * h / 4, 0xffffff)) << wm;
    EXPECT_TRUE(pic.near(w - 10, h - 10, 0xffffff)) << wm;
  }
}

}  // namespace
}  // namespace corvane::testing
