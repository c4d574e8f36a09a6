// Focus, resize and restore through a connection's router, and the table of
// resized windows that all connections share: which size a window gets
// back, who owns an entry, and what closing a connection puts back.
#include "desktop/arrangement.h"

#include <gtest/gtest.h>

#include "desktop_fixture.h"
#include "protocol/error_codes.h"
#include "protocol/message_types.h"

namespace corvane::desktop::testing {
namespace {

using Resize = FakeProvider::Resize;

protocol::ResizeWindowRequest Fit(std::uint32_t id, double w, double h) {
  return {.window_id = id, .width = w, .height = h};
}

class ArrangementTest : public DesktopTest {
 protected:
  // The starting list has a wide window, a phone-shaped one and one too small to count as an
  // original size. Tests that need other shapes replace it before their first resize.
  ArrangementTest() {
    fake_.SetWindows(
        {Window(1, 10, 20, 1200, 800), Window(2, 0, 0, 500, 800), Window(3, 5, 5, 250, 200)});
  }
  // This initialiser runs before the constructor body, so the connection is made before the window
  // list is set.
  Conn& conn_ = Connect<Arrangement>();
};

TEST_F(ArrangementTest, FocusOnlyForWindowsNeverDisplays) {
  // Ids with the top bit set are displays. 0x7FFFFFFF is the highest window id and must reach the
  // provider, while 0x80000000, one above it, must not.
  for (std::uint32_t id : {1u, 0x7FFFFFFFu, 0x80000000u, 0x80000063u}) {
    Send(conn_, protocol::msg::kFocusWindow, "", protocol::FocusWindowRequest{id});
  }
  EXPECT_EQ(fake_.Focused(), (std::vector<std::uint32_t>{1, 0x7FFFFFFF}));
  fake_.Fail(FakeOp::kFocusWindow, "gone");
  Send(conn_, protocol::msg::kFocusWindow, "f", protocol::FocusWindowRequest{9});
  EXPECT_TRUE(conn_.session->sent().empty());  // never answered
}

TEST_F(ArrangementTest, ResizeAnswersAFailureOrASnapshot) {
  // A display id is dropped without an answer, although the request carries an id that could be
  // answered. That differs from a resize the provider refuses, which gives an error below.
  Send(conn_, protocol::msg::kResizeWindow, "z1", Fit(0x80000001u, 500, 800));
  EXPECT_TRUE(fake_.Resizes().empty());
  EXPECT_TRUE(conn_.session->sent().empty());

  fake_.Fail(FakeOp::kResizeWindow, "改不了窗口大小：BadWindow");
  Send(conn_, protocol::msg::kResizeWindow, "z2", Fit(1, 500, 800));
  ASSERT_EQ(conn_.session->sent().size(), 1u);
  EXPECT_EQ(conn_.session->sent()[0],
            (Sent{"error", "z2",
                  protocol::ToJson(protocol::ErrorPayload{protocol::code::kResizeFailed,
                                                          "改不了窗口大小：BadWindow"})}));

  fake_.Succeed(FakeOp::kResizeWindow);
  Send(conn_, protocol::msg::kResizeWindow, "z3", Fit(1, 500, 800));
  ASSERT_EQ(conn_.session->sent().size(), 2u);
  const Sent snap = conn_.session->sent()[1];
  EXPECT_EQ(snap.type, "state_snapshot");
  EXPECT_EQ(snap.requestId, "");  // sent on its own, not as an answer
  auto s = protocol::FromJson<protocol::StateSnapshot>(snap.payload);
  ASSERT_TRUE(s);
  ASSERT_FALSE(s->apps.empty());
  const auto& w = s->apps[0].windows.at(0);
  EXPECT_EQ(w.bounds.width, 500);  // the snapshot shows the resize done
  // The window stands at 10,20 but the expected position is 0,0: the original bounds carry only
  // the size.
  EXPECT_EQ(w.original_bounds, (protocol::Rect{0, 0, 1200, 800}));
}

TEST_F(ArrangementTest, AHostWithoutWindowsAnswersResizeFailed) {
  fake_.Drop(FakeProvider::Part::kWindows);
  Send(conn_, protocol::msg::kResizeWindow, "z", Fit(1, 500, 800));
  ASSERT_EQ(conn_.session->sent().size(), 1u);
  EXPECT_EQ(conn_.session->sent()[0].type, "error");
}

// One row of the table test: the requests to send and the entries the shared table must hold
// afterwards.
struct RecordCase {
  std::string name;
  std::vector<protocol::ResizeWindowRequest> resizes;  // by one connection, in order
  // Each entry lists window id, x, y, whether the place is known, width and height. The owner is
  // left out.
  std::vector<SavedBounds> want;
};

class RecordTest : public DesktopTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordTest, SavesTheOriginalSize) {
  fake_.SetWindows({Window(1, 10, 20, 1200, 800), Window(2, 30, 40, 500, 800),
                    Window(3, 5, 6, 250, 200), Window(4, 7, 8, 1440, 900)});
  auto& conn = Connect<Arrangement>();
  for (const auto& r : GetParam().resizes) Send(conn, protocol::msg::kResizeWindow, "", r);
  auto got = desktop_->resized().Entries();
  // The owner depends on the connection made for this run, so it is cleared to match rows that do
  // not name one.
  for (auto& b : got) b.Owner = 0;
  EXPECT_EQ(got, GetParam().want);
}

// A size counts as the original when both sides are within six pixels. For window 1, 1206 by 794
// is six off on each side and drops the entry, while 1207 is seven off and keeps it. Window 4 is
// asked for 1436 by 904, four off each way, so nothing is saved. A second resize must not save
// again, or the phone's 500 by 800 would replace 1200 by 800. The 1440 by 900 fallback replaces
// only the size: windows 2 and 3 keep their own place.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordTest,
    ::testing::Values(
        RecordCase{"its_own_size_and_place", {Fit(1, 500, 800)}, {{1, 10, 20, true, 1200, 800}}},
        RecordCase{"twice_keeps_the_first",
                   {Fit(1, 500, 800), Fit(1, 400, 700)},
                   {{1, 10, 20, true, 1200, 800}}},
        RecordCase{"back_within_six_pixels_forgets", {Fit(1, 500, 800), Fit(1, 1206, 794)}, {}},
        RecordCase{"seven_pixels_off_is_kept",
                   {Fit(1, 500, 800), Fit(1, 1207, 800)},
                   {{1, 10, 20, true, 1200, 800}}},
        RecordCase{
            "phone_shaped_gets_the_fallback", {Fit(2, 600, 900)}, {{2, 30, 40, true, 1440, 900}}},
        RecordCase{"too_small_gets_the_fallback", {Fit(3, 500, 800)}, {{3, 5, 6, true, 1440, 900}}},
        RecordCase{"unknown_window_fallback_without_place",
                   {Fit(99, 500, 800)},
                   {{99, 0, 0, false, 1440, 900}}},
        RecordCase{"request_at_the_original_size_saves_nothing", {Fit(4, 1436, 904)}, {}},
        RecordCase{"no_size_saves_nothing", {Fit(1, 0, 800)}, {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(ArrangementTest, RestoreAllPutsBackTheTableAndPhoneShapedLeftovers) {
  provider_.withMover = true;
  // Window 1 will have a table entry and window 2 is a leftover without one. Window 3 is
  // phone-shaped too but carries the name "corvane", and window 4 is too wide for a phone shape at
  // 700 by 800, so neither may be resized.
  fake_.SetWindows({Window(1, 10, 20, 1200, 800), Window(2, 0, 0, 500, 800),
                    Window(3, 0, 0, 520, 860, "corvane"), Window(4, 0, 0, 700, 800)});
  Send(conn_, protocol::msg::kResizeWindow, "", Fit(1, 480, 820));
  // The provider's log already holds the resize to 480 by 820. Counting from here leaves only what
  // the restore itself did.
  const std::size_t before = fake_.Resizes().size();
  // An undecodable payload counts as 0: everything.
  Dispatch(conn_, protocol::msg::kRestoreWindows, "", "[]");
  auto rs = fake_.Resizes();
  EXPECT_EQ(std::vector<Resize>(rs.begin() + before, rs.end()),
            (std::vector<Resize>{{1, 1200, 800}, {2, 1440, 900}}));
  // Only window 1 has a saved place to move back to. The leftover gets a size and stays where it
  // is.
  EXPECT_EQ(provider_.mover.Moves(), (std::vector<FakeMover::Move>{{1, 10, 20}}));
  EXPECT_EQ(desktop_->resized().Count(), 0u);
  EXPECT_EQ(host_.WaitBroadcasts(1).size(), 1u);
  EXPECT_EQ(host_.Broadcasts()[0].type, "state_snapshot");
}

TEST_F(ArrangementTest, RestoreOneWindow) {
  Send(conn_, protocol::msg::kResizeWindow, "", Fit(1, 480, 820));
  // Window 2 is phone-shaped but not asked for; window 1 goes back alone,
  // and without a mover only its size comes back.
  const std::size_t before = fake_.Resizes().size();
  Send(conn_, protocol::msg::kRestoreWindows, "", protocol::RestoreWindowsRequest{1});
  auto rs = fake_.Resizes();
  EXPECT_EQ(std::vector<Resize>(rs.begin() + before, rs.end()),
            (std::vector<Resize>{{1, 1200, 800}}));
  EXPECT_TRUE(provider_.mover.Moves().empty());
  // A phone-shaped window asked for by id gets the fallback size.
  Send(conn_, protocol::msg::kRestoreWindows, "", protocol::RestoreWindowsRequest{2});
  EXPECT_EQ(fake_.Resizes().back(), (Resize{2, 1440, 900}));
  // Each of the two restores changed a window, so each sends its own broadcast.
  EXPECT_EQ(host_.WaitBroadcasts(2).size(), 2u);
}

TEST_F(ArrangementTest, AWindowRestoredThisRunIsNoLeftover) {
  // The window manager has not applied the size put back yet: the list
  // still shows the phone's size. It is not resized to the fallback.
  fake_.SetWindows({Window(1, 0, 0, 1200, 800)});
  Send(conn_, protocol::msg::kResizeWindow, "", Fit(1, 500, 800));
  // This puts window 1 back and takes its entry out of the table. From then on its size in the
  // list looks just like that of window 2, a real leftover.
  desktop_->RestoreOwnedBy(Desktop::OwnerOf(*conn_.session));
  fake_.SetWindows({Window(1, 0, 0, 500, 800), Window(2, 0, 0, 500, 800)});
  const std::size_t before = fake_.Resizes().size();
  // The result counts the windows put back: window 2 alone, as window 1 is skipped.
  EXPECT_EQ(desktop_->RestoreWindows(0), 1);
  auto rs = fake_.Resizes();
  EXPECT_EQ(std::vector<Resize>(rs.begin() + before, rs.end()),
            (std::vector<Resize>{{2, 1440, 900}}));
}

TEST_F(ArrangementTest, NothingToRestoreBroadcastsNothing) {
  fake_.SetWindows({Window(1, 10, 20, 1200, 800)});
  Send(conn_, protocol::msg::kRestoreWindows, "", protocol::RestoreWindowsRequest{0});
  EXPECT_TRUE(fake_.Resizes().empty());
  // Waits for work still on the pool. Without it an empty list could just mean that a broadcast
  // had not arrived yet.
  pool_.join();
  EXPECT_TRUE(host_.Broadcasts().empty());
}

TEST_F(ArrangementTest, ClosingPutsBackOnlyTheWindowsItResizedLast) {
  fake_.SetWindows(
      {Window(1, 0, 0, 1200, 800), Window(2, 0, 0, 1000, 700), Window(3, 0, 0, 900, 600)});
  auto& other = Connect<Arrangement>();
  // Windows 1 and 2 start out owned by this connection. The other one then resizes 2 and takes its
  // entry over, so closing this connection may touch window 1 only.
  Send(conn_, protocol::msg::kResizeWindow, "", Fit(1, 480, 820));
  Send(conn_, protocol::msg::kResizeWindow, "", Fit(2, 480, 820));
  Send(other, protocol::msg::kResizeWindow, "", Fit(2, 400, 800));  // now the other's
  Send(other, protocol::msg::kResizeWindow, "", Fit(3, 400, 800));
  const std::size_t before = fake_.Resizes().size();
  CloseConn(conn_);
  // Closing puts windows back on the pool, so the log and the broadcasts are complete only after
  // the join.
  pool_.join();
  auto rs = fake_.Resizes();
  EXPECT_EQ(std::vector<Resize>(rs.begin() + before, rs.end()),
            (std::vector<Resize>{{1, 1200, 800}}));
  std::vector<std::uint32_t> left;
  // The entries of windows 2 and 3 must survive, since the other connection is still open and
  // needs them for its own restore.
  for (auto& b : desktop_->resized().Entries()) left.push_back(b.WindowID);
  EXPECT_EQ(left, (std::vector<std::uint32_t>{2, 3}));
  EXPECT_EQ(host_.Broadcasts().size(), 1u);
}

TEST_F(ArrangementTest, AResizeFinishingAfterTheCloseIsPutBackToo) {
  // The connection closes while its resize is on the pool.
  auto env = std::make_shared<protocol::Envelope>(protocol::Envelope{
      protocol::msg::kResizeWindow, "", protocol::RawJson{protocol::ToJson(Fit(1, 480, 820))}});
  // The closure holds the shared envelope, which keeps it alive until the coroutine that
  // dispatches it has ended.
  asio::co_spawn(
      ioc_,
      [this, env]() -> asio::awaitable<void> {
        // The dispatch is created before both closes and awaited after them, so the resize ends on
        // a connection that is already closed.
        auto dispatch = conn_.router->dispatch(*conn_.session, *env);
        // The connection's teardown: the feature itself lives on until its
        // handler has finished.
        conn_.session->close();
        conn_.feature->close();
        co_await std::move(dispatch);
      },
      asio::detached);
  // The run returns once the coroutine is done. The join then waits for whatever it left on the
  // pool, so the table is read after the window has been put back.
  ioc_.run();
  pool_.join();
  EXPECT_EQ(desktop_->resized().Count(), 0u);
  // The order matters here: the original size must be the last one the provider was given, after
  // the phone's 480 by 820, or the window would stay small with no entry left to restore it.
  EXPECT_EQ(fake_.Resizes().back(), (Resize{1, 1200, 800}));
}

TEST_F(ArrangementTest, EveryFamilyOfAConnectionNamesItTheSame) {
  auto& other = Connect<Arrangement>("phone");
  // The owner name is derived anew on each call, so the same session must give the same value or
  // its entries could not be found again.
  EXPECT_EQ(Desktop::OwnerOf(*conn_.session), Desktop::OwnerOf(*conn_.session));
  EXPECT_NE(Desktop::OwnerOf(*conn_.session), Desktop::OwnerOf(*other.session));
  // The stream family puts back this connection's windows with the same name.
  Send(conn_, protocol::msg::kResizeWindow, "", Fit(1, 480, 820));
  // Restoring under the other connection's name must leave the entry alone. The count stays 1 here
  // and drops to 0 only with the name of the connection that did the resize.
  desktop_->RestoreOwnedBy(Desktop::OwnerOf(*other.session));
  EXPECT_EQ(desktop_->resized().Count(), 1u);
  desktop_->RestoreOwnedBy(Desktop::OwnerOf(*conn_.session));
  EXPECT_EQ(desktop_->resized().Count(), 0u);
}

}  // namespace
}  // namespace corvane::desktop::testing
