#include "platform/x11/x_connection.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "platform/x11/x_request.h"
#include "util/clock.h"
#include "x11/xvfb.h"

namespace corvane::testing {
namespace {

using platform::x11::Atom;
using platform::x11::Extension;
using platform::x11::XConnection;
using platform::x11::XDisplay;

TEST(XConnection, OpensTheDisplayWithAtomsAndExtensions) {
  auto x = Xvfb::Start();
  ASSERT_TRUE(x) << x.error().text;
  auto c = XConnection::Open((*x)->display());
  ASSERT_TRUE(c) << c.error().text;
  EXPECT_EQ((*c)->screenWidth(), 1280);
  EXPECT_EQ((*c)->screenHeight(), 800);
  EXPECT_NE((*c)->root(), 0u);
  // Every atom interned, and each to its own name.
  for (int i = 0; i < static_cast<int>(Atom::kCount); ++i) {
    EXPECT_NE((*c)->atom(static_cast<Atom>(i)), 0u) << i;
  }
  EXPECT_EQ((*c)->AtomName((*c)->atom(Atom::NET_CLIENT_LIST_STACKING)),
            "_NET_CLIENT_LIST_STACKING");
  EXPECT_EQ((*c)->AtomName((*c)->atom(Atom::WM_STATE)), "WM_STATE");
  for (auto e : {Extension::Shm, Extension::XTest, Extension::Composite, Extension::Damage,
                 Extension::RandR, Extension::XFixes}) {
    EXPECT_TRUE((*c)->has(e)) << static_cast<int>(e);
  }
  EXPECT_GE((*c)->extension(Extension::RandR).majorVersion, 1u);
  EXPECT_GE((*c)->extension(Extension::Composite).minorVersion, 2u);
  EXPECT_FALSE((*c)->Lost());
}

TEST(XConnection, NoServerIsAnErrorValue) {
  auto x = Xvfb::Start();
  ASSERT_TRUE(x) << x.error().text;
  std::string display = (*x)->display();
  (*x)->Stop();
  auto c = XConnection::Open(display);
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().text.find(display), std::string::npos) << c.error().text;
}

TEST(XConnection, RequestsOnAVanishedWindowAreErrorsOfThatRequest) {
  auto x = Xvfb::Start();
  ASSERT_TRUE(x) << x.error().text;
  auto w = TestWindow::Spawn((*x)->display(), {"--title", "Short lived"});
  ASSERT_TRUE(w) << w.error().text;
  auto c = XConnection::Open((*x)->display());
  ASSERT_TRUE(c) << c.error().text;
  auto& conn = **c;
  std::uint32_t id = (*w)->id();
  auto title = conn.WindowTitle(id);
  ASSERT_TRUE(title) << title.error().text;
  EXPECT_EQ(*title, "Short lived");
  (*w)->Close();
  // The window goes with its client's connection; the server may take a
  // moment after the process ends.
  ASSERT_TRUE(WaitUntil([&] { return !conn.GetProperty(id, conn.atom(Atom::WM_NAME)); }));

  auto prop = conn.GetProperty(id, conn.atom(Atom::NET_WM_NAME));
  ASSERT_FALSE(prop);
  EXPECT_NE(prop.error().text.find("BadWindow"), std::string::npos) << prop.error().text;
  auto geo = platform::x11::Reply(conn, xcb_get_geometry_reply, xcb_get_geometry(conn.raw(), id),
                                  "GetGeometry");
  ASSERT_FALSE(geo);
  EXPECT_NE(geo.error().text.find("GetGeometry"), std::string::npos);
  std::uint32_t v[] = {10, 10};
  auto moved = platform::x11::Check(
      conn,
      xcb_configure_window_checked(conn.raw(), id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, v),
      "ConfigureWindow");
  ASSERT_FALSE(moved);
  EXPECT_NE(moved.error().text.find("BadWindow"), std::string::npos) << moved.error().text;
  // The connection lives on after the errors.
  EXPECT_FALSE(conn.Lost());
  EXPECT_TRUE(conn.GetProperty(conn.root(), conn.atom(Atom::NET_ACTIVE_WINDOW)));
}

TEST(XDisplay, ReportsTheLossAndReconnectsWhenTheServerIsBack) {
  auto x = Xvfb::Start();
  ASSERT_TRUE(x) << x.error().text;
  util::FakeClock clock;
  XDisplay d((*x)->display(), "x11", clock, std::chrono::milliseconds(500));
  auto first = d.Connection();
  ASSERT_TRUE(first) << first.error().text;
  std::shared_ptr<XConnection> before = *first;

  (*x)->Stop();
  EXPECT_TRUE(before->Lost());
  // A request on the dead connection is an error, not an exit.
  EXPECT_FALSE(before->GetProperty(before->root(), before->atom(Atom::NET_ACTIVE_WINDOW)));
  auto gone = d.Connection();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text, platform::x11::kDisplayGoneText);

  ASSERT_TRUE((*x)->Restart());
  // Within the retry interval it does not try again ...
  EXPECT_FALSE(d.Connection());
  // ... after it, it does.
  clock.Advance(std::chrono::milliseconds(600));
  auto back = d.Connection();
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_NE(back->get(), before.get());
  EXPECT_FALSE((*back)->Lost());
  EXPECT_EQ(d.reconnects(), 1);
  EXPECT_TRUE((*back)->GetProperty((*back)->root(), (*back)->atom(Atom::NET_ACTIVE_WINDOW)));
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(XDisplay, OneServerGoneIsLoggedOnceForAllItsParts) {
  auto x = Xvfb::Start();
  ASSERT_TRUE(x) << x.error().text;
  util::FakeClock clock;
  std::vector<std::unique_ptr<XDisplay>> parts;
  for (const char* who : {"windows", "input", "capture"}) {
    parts.push_back(std::make_unique<XDisplay>((*x)->display(), who, clock));
    ASSERT_TRUE(parts.back()->Connection());
  }
  ::testing::internal::CaptureStderr();
  (*x)->Stop();
  for (int round = 0; round < 3; ++round) {
    for (auto& p : parts) EXPECT_FALSE(p->Connection());
    clock.Advance(std::chrono::seconds(1));
  }
  ASSERT_TRUE((*x)->Restart());
  for (auto& p : parts) EXPECT_TRUE(p->Connection());
  // A part made after the loss reaches the server first in its own way; it
  // changes nothing.
  XDisplay late((*x)->display(), "late", clock);
  EXPECT_TRUE(late.Connection());
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(log, (*x)->display() + " is gone"), 1) << log;
  EXPECT_EQ(Count(log, (*x)->display() + " is back"), 1) << log;
  for (auto& p : parts) EXPECT_EQ(p->reconnects(), 1);
}

}  // namespace
}  // namespace corvane::testing
