// The fakes' own contract, which host tests rely on.
#include "platform/fake_provider.h"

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
  ASSERT_NE(base->displays(), nullptr);
  ASSERT_NE(base->power(), nullptr);
  EXPECT_EQ(base->advertiser(), nullptr);
  p->SetDisplays(
      {protocol::DisplayInfo{.display_id = 0x80000001, .name = "DISPLAY1", .main = true}});
  auto d = base->displays()->ListDisplays();
  ASSERT_TRUE(d.has_value());
  ASSERT_EQ(d->size(), 1u);
  EXPECT_EQ((*d)[0].name, "DISPLAY1");
}

TEST(FakeProvider, ADroppedPartIsNull) {
  FakeProvider p;
  p.Drop(FakeProvider::Part::kLockState);
  p.Drop(FakeProvider::Part::kWindows);
  EXPECT_EQ(p.lockState(), nullptr);
  EXPECT_EQ(p.windows(), nullptr);
  EXPECT_NE(p.power(), nullptr);
  EXPECT_NE(p.clipboard(), nullptr);
}

TEST(FakeProvider, RecordsRequestsAndResizeChangesTheListedSize) {
  FakeProvider p;
  p.SetWindows({protocol::WindowInfo{.window_id = 7, .bounds = {.width = 800, .height = 600}}});
  ASSERT_TRUE(p.windows()->FocusWindow(7).has_value());
  ASSERT_TRUE(p.windows()->ResizeWindow(7, 390, 844).has_value());
  ASSERT_TRUE(
      p.input()->InjectInput({.window_id = 7, .kind = "key_shortcut", .key = "v"}).has_value());
  ASSERT_TRUE(p.power()->SetPreventSleep(true).has_value());
  ASSERT_TRUE(p.power()->Power("lock").has_value());
  EXPECT_THAT(p.Focused(), ElementsAre(7u));
  EXPECT_THAT(p.Resizes(), ElementsAre(FakeProvider::Resize{7, 390, 844}));
  ASSERT_EQ(p.Inputs().size(), 1u);
  EXPECT_EQ(p.Inputs()[0].key, "v");
  EXPECT_THAT(p.PreventSleepCalls(), ElementsAre(true));
  EXPECT_THAT(p.PowerCalls(), ElementsAre("lock"));
  auto w = p.windows()->ListWindows();
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ((*w)[0].bounds.width, 390);
  EXPECT_EQ((*w)[0].bounds.height, 844);
}

TEST(FakeProvider, FailsWhatItIsToldToUntilToldToSucceed) {
  FakeProvider p;
  p.Fail(Op::kListWindows, "boom");
  p.Fail(Op::kPower, "no power");
  EXPECT_EQ(p.windows()->ListWindows().error().text, "boom");
  EXPECT_EQ(p.power()->Power("lock").error().text, "no power");
  EXPECT_THAT(p.PowerCalls(), ElementsAre("lock"));  // a failed call is still recorded
  p.Succeed(Op::kListWindows);
  EXPECT_TRUE(p.windows()->ListWindows().has_value());
  EXPECT_EQ(p.power()->Power("fly").error().text, "no power");
  p.Succeed(Op::kPower);
  EXPECT_EQ(p.power()->Power("fly").error().text, "unknown power action fly");
}

TEST(FakeProvider, EveryFallibleOperationCanBeToldToFail) {
  struct Case {
    std::string name;
    Op op;
    std::function<Result<>(FakeProvider&)> call;
  };
  const auto drop = [](auto r) -> Result<> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  const Case cases[] = {
      {"Close", Op::kClose, [](FakeProvider& p) { return p.Close(); }},
      {"FocusWindow", Op::kFocusWindow,
       [](FakeProvider& p) { return p.windows()->FocusWindow(1); }},
      {"InjectInput", Op::kInjectInput,
       [](FakeProvider& p) { return p.input()->InjectInput({.window_id = 1}); }},
      {"ListWindows", Op::kListWindows,
       [&](FakeProvider& p) { return drop(p.windows()->ListWindows()); }},
      {"ResizeWindow", Op::kResizeWindow,
       [](FakeProvider& p) { return p.windows()->ResizeWindow(1, 2, 3); }},
      {"SetPreventSleep", Op::kSetPreventSleep,
       [](FakeProvider& p) { return p.power()->SetPreventSleep(true); }},
      {"StartWindowStream", Op::kStartWindowStream,
       [&](FakeProvider& p) {
         return drop(p.windows()->StartWindowStream({}, {}, [](platform::CapturedFrame) {}));
       }},
      {"UnlockScreen", Op::kUnlockScreen,
       [&](FakeProvider& p) { return drop(p.lockState()->UnlockScreen("pw", false)); }},
      {"WindowThumbnail", Op::kWindowThumbnail,
       [&](FakeProvider& p) { return drop(p.windows()->WindowThumbnail(1, 100)); }},
      {"WriteClipboard", Op::kWriteClipboard,
       [](FakeProvider& p) { return p.clipboard()->WriteClipboard("x"); }},
      {"ListDisplays", Op::kListDisplays,
       [&](FakeProvider& p) { return drop(p.displays()->ListDisplays()); }},
      {"Power", Op::kPower, [](FakeProvider& p) { return p.power()->Power("lock"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProvider p;
    ASSERT_TRUE(c.call(p).has_value());
    p.Fail(c.op, "told to fail");
    auto r = c.call(p);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "told to fail");
  }
}

TEST(FakeProvider, ClipboardSequenceHidesTheHostsOwnWrite) {
  FakeProvider p;
  platform::Clipboard& clip = *p.clipboard();
  std::uint64_t seq = clip.ReadClipboard(~0ull).Seq;
  EXPECT_FALSE(clip.ReadClipboard(~0ull).Ok);  // nothing on the clipboard yet

  p.SetClipboard("from another program");
  platform::ClipboardRead r = clip.ReadClipboard(seq);
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Text, "from another program");
  EXPECT_FALSE(clip.ReadClipboard(r.Seq).Ok);  // unchanged since

  ASSERT_TRUE(clip.WriteClipboard("from a phone").has_value());
  EXPECT_FALSE(clip.ReadClipboard(r.Seq).Ok);  // the host's own write
  EXPECT_THAT(p.ClipboardWrites(), ElementsAre("from a phone"));

  p.SetClipboard("again");
  EXPECT_EQ(clip.ReadClipboard(r.Seq).Text, "again");
}

TEST(FakeProvider, StreamsDeliverFramesUntilStopped) {
  FakeProvider p;
  std::stop_source stop;
  std::vector<std::uint64_t> got;
  auto s = p.windows()->StartWindowStream(stop.get_token(), {.WindowID = 3, .MaxFPS = 30},
                                          [&](platform::CapturedFrame f) { got.push_back(f.Seq); });
  ASSERT_TRUE(s.has_value());
  ASSERT_EQ(p.Streams().size(), 1u);
  auto fake = p.Streams()[0];
  EXPECT_TRUE(fake->Emit({.Seq = 1}));
  (*s)->Update({.WindowID = 3, .MaxFPS = 10});
  EXPECT_EQ(fake->Options().MaxFPS, 10);
  // The fake also records the display fits and keyframe requests asked of it.
  ASSERT_NE((*s)->displayFitter(), nullptr);
  ASSERT_TRUE((*s)->displayFitter()->SetDisplayFit(390, 844, true).has_value());
  EXPECT_EQ(fake->Fits().size(), 1u);
  ASSERT_NE((*s)->keyframes(), nullptr);
  (*s)->keyframes()->RequestKeyframe();
  EXPECT_EQ(fake->KeyframeRequests(), 1);
  stop.request_stop();
  EXPECT_FALSE(fake->Emit({.Seq = 2}));
  EXPECT_THAT(got, ElementsAre(1u));

  p.Fail(Op::kStartWindowStream, "capture failed");
  auto s2 = p.windows()->StartWindowStream(stop.get_token(), {}, [](platform::CapturedFrame) {});
  EXPECT_EQ(s2.error().text, "capture failed");
}

TEST(FakeProvider, UnlockRecordsAndUnlocks) {
  FakeProvider p;
  p.SetLockStatus({.CanUnlock = true, .ScreenLocked = true, .LoginUser = "ann"});
  auto r = p.lockState()->UnlockScreen("pw", true);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(*r);
  EXPECT_FALSE(p.lockState()->LockStatus().ScreenLocked);
  EXPECT_THAT(p.Unlocks(), ElementsAre(FakeProvider::Unlock{"pw", true}));
}

}  // namespace
}  // namespace corvane::testing
