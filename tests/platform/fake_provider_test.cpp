// The fake's own contract, which host tests rely on.
#include "fakes/fake_provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stop_token>

namespace corvane::testing {
namespace {

using ::testing::ElementsAre;
using Op = FakeProvider::Op;

TEST(FakeProvider, OffersDisplaysAndPower) {
  auto p = std::make_shared<FakeProvider>();
  std::shared_ptr<platform::Provider> base = p;
  ASSERT_NE(platform::As<platform::DisplayLister>(base), nullptr);
  ASSERT_NE(platform::As<platform::PowerController>(base), nullptr);
  EXPECT_EQ(platform::As<platform::ServiceAdvertiser>(base), nullptr);
  p->SetDisplays(
      {protocol::DisplayInfo{.display_id = 0x80000001, .name = "DISPLAY1", .main = true}});
  auto d = platform::As<platform::DisplayLister>(base)->ListDisplays();
  ASSERT_TRUE(d.has_value());
  ASSERT_EQ(d->size(), 1u);
  EXPECT_EQ((*d)[0].name, "DISPLAY1");
}

TEST(FakeProvider, RecordsRequestsAndResizeChangesTheListedSize) {
  FakeProvider p;
  p.SetWindows({protocol::WindowInfo{.window_id = 7, .bounds = {.width = 800, .height = 600}}});
  ASSERT_TRUE(p.FocusWindow(7).has_value());
  ASSERT_TRUE(p.ResizeWindow(7, 390, 844).has_value());
  ASSERT_TRUE(p.InjectInput({.window_id = 7, .kind = "key_shortcut", .key = "v"}).has_value());
  ASSERT_TRUE(p.SetPreventSleep(true).has_value());
  ASSERT_TRUE(p.Power("lock").has_value());
  EXPECT_THAT(p.Focused(), ElementsAre(7u));
  EXPECT_THAT(p.Resizes(), ElementsAre(FakeProvider::Resize{7, 390, 844}));
  ASSERT_EQ(p.Inputs().size(), 1u);
  EXPECT_EQ(p.Inputs()[0].key, "v");
  EXPECT_THAT(p.PreventSleepCalls(), ElementsAre(true));
  EXPECT_THAT(p.PowerCalls(), ElementsAre("lock"));
  auto w = p.ListWindows();
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ((*w)[0].bounds.width, 390);
  EXPECT_EQ((*w)[0].bounds.height, 844);
}

TEST(FakeProvider, FailsWhatItIsToldToUntilToldToSucceed) {
  FakeProvider p;
  p.Fail(Op::kListWindows, "boom");
  p.Fail(Op::kPower, "no power");
  EXPECT_EQ(p.ListWindows().error().text, "boom");
  EXPECT_EQ(p.Power("lock").error().text, "no power");
  EXPECT_THAT(p.PowerCalls(), ElementsAre("lock"));  // a failed call is still recorded
  p.Succeed(Op::kListWindows);
  EXPECT_TRUE(p.ListWindows().has_value());
  EXPECT_EQ(p.Power("fly").error().text, "no power");
  p.Succeed(Op::kPower);
  EXPECT_EQ(p.Power("fly").error().text, "unknown power action fly");
}

TEST(FakeProvider, ClipboardSequenceHidesTheHostsOwnWrite) {
  FakeProvider p;
  std::uint64_t seq = p.ReadClipboard(~0ull).Seq;
  EXPECT_FALSE(p.ReadClipboard(~0ull).Ok);  // nothing on the clipboard yet

  p.SetClipboard("from another program");
  platform::ClipboardRead r = p.ReadClipboard(seq);
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Text, "from another program");
  EXPECT_FALSE(p.ReadClipboard(r.Seq).Ok);  // unchanged since

  ASSERT_TRUE(p.WriteClipboard("from a phone").has_value());
  EXPECT_FALSE(p.ReadClipboard(r.Seq).Ok);  // the host's own write
  EXPECT_THAT(p.ClipboardWrites(), ElementsAre("from a phone"));

  p.SetClipboard("again");
  EXPECT_EQ(p.ReadClipboard(r.Seq).Text, "again");
}

TEST(FakeProvider, StreamsDeliverFramesUntilStopped) {
  FakeProvider p;
  std::stop_source stop;
  std::vector<std::uint64_t> got;
  auto s = p.StartWindowStream(stop.get_token(), {.WindowID = 3, .MaxFPS = 30},
                               [&](platform::CapturedFrame f) { got.push_back(f.Seq); });
  ASSERT_TRUE(s.has_value());
  ASSERT_EQ(p.Streams().size(), 1u);
  auto fake = p.Streams()[0];
  EXPECT_TRUE(fake->Emit({.Seq = 1}));
  (*s)->Update({.WindowID = 3, .MaxFPS = 10});
  EXPECT_EQ(fake->Options().MaxFPS, 10);
  stop.request_stop();
  EXPECT_FALSE(fake->Emit({.Seq = 2}));
  EXPECT_THAT(got, ElementsAre(1u));

  p.Fail(Op::kStartWindowStream, "capture failed");
  auto s2 = p.StartWindowStream(stop.get_token(), {}, [](platform::CapturedFrame) {});
  EXPECT_EQ(s2.error().text, "capture failed");
}

TEST(FakeProvider, UnlockRecordsAndUnlocks) {
  FakeProvider p;
  p.SetLockStatus({.CanUnlock = true, .ScreenLocked = true, .LoginUser = "ann"});
  auto r = p.UnlockScreen("pw", true);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(*r);
  EXPECT_FALSE(p.LockStatus().ScreenLocked);
  EXPECT_THAT(p.Unlocks(), ElementsAre(FakeProvider::Unlock{"pw", true}));
}

}  // namespace
}  // namespace corvane::testing
