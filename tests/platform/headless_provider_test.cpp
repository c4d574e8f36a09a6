#include "platform/headless/headless_provider.h"

#include <gtest/gtest.h>

#include <stop_token>

#include "platform/provider.h"

namespace corvane::platform {
namespace {

constexpr const char* kNoDisplay = "this host has no display";

TEST(HeadlessProvider, HasNoWindowsAndNoGUI) {
  auto p = NewHeadlessProvider();
  auto windows = p->ListWindows();
  ASSERT_TRUE(windows.has_value()) << windows.error().text;
  EXPECT_TRUE(windows->empty());
  PermissionStatus perms = p->Permissions();
  EXPECT_FALSE(perms.HasGUI);
  EXPECT_FALSE(perms.ScreenRecording);
  EXPECT_FALSE(perms.Accessibility);
}

TEST(HeadlessProvider, CaptureAndInputFailWithTheNoDisplayText) {
  auto p = NewHeadlessProvider();
  EXPECT_EQ(p->FocusWindow(1).error().text, kNoDisplay);
  EXPECT_EQ(p->InjectInput(protocol::InputEvent{.window_id = 1, .kind = "mouse_down"}).error().text,
            kNoDisplay);
  EXPECT_EQ(p->ResizeWindow(1, 390, 844).error().text, kNoDisplay);
  EXPECT_EQ(p->WindowThumbnail(1, 480).error().text, kNoDisplay);
  EXPECT_EQ(p->WriteClipboard("x").error().text, kNoDisplay);

  std::stop_source stop;
  bool called = false;
  auto stream = p->StartWindowStream(stop.get_token(), StreamOptions{.WindowID = 1},
                                     [&](CapturedFrame) { called = true; });
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error().text, kNoDisplay);
  EXPECT_FALSE(called);
}

TEST(HeadlessProvider, CannotUnlockAndIsNeverLocked) {
  auto p = NewHeadlessProvider();
  auto r = p->UnlockScreen("secret", false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "this headless host cannot unlock its screen");
  ScreenLockStatus s = p->LockStatus();
  EXPECT_FALSE(s.CanUnlock);
  EXPECT_FALSE(s.ScreenLocked);
}

TEST(HeadlessProvider, ClipboardReadsNothingAndKeepsTheSequence) {
  auto p = NewHeadlessProvider();
  ClipboardRead r = p->ReadClipboard(42);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Text, "");
  EXPECT_EQ(r.Seq, 42u);
}

TEST(HeadlessProvider, HarmlessOperationsSucceed) {
  auto p = NewHeadlessProvider();
  EXPECT_TRUE(p->SetPreventSleep(true).has_value());
  EXPECT_TRUE(p->SetPreventSleep(false).has_value());
  p->RequestPermissions();
  EXPECT_TRUE(p->Close().has_value());
}

TEST(HeadlessProvider, OffersNoOptionalInterfaces) {
  auto p = NewHeadlessProvider();
  EXPECT_EQ(As<PowerController>(p), nullptr);
  EXPECT_EQ(As<DisplayLister>(p), nullptr);
  EXPECT_EQ(As<ServiceAdvertiser>(p), nullptr);
  EXPECT_EQ(As<AppIconProvider>(p), nullptr);
  EXPECT_EQ(As<FileClipboard>(p), nullptr);
  EXPECT_EQ(As<AudioCapturer>(p), nullptr);
}

}  // namespace
}  // namespace corvane::platform
