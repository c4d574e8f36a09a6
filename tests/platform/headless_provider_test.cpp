#include "platform/headless/headless_provider.h"

#include <gtest/gtest.h>

#include <stop_token>

#include "platform/clipboard.h"
#include "platform/input_injector.h"
#include "platform/lock_state.h"
#include "platform/provider.h"
#include "platform/window_source.h"

namespace corvane::platform {
namespace {

TEST(HeadlessProvider, HasNoWindowsAndNoGUI) {
  auto p = NewHeadlessProvider();
  ASSERT_NE(p->windows(), nullptr);
  auto windows = p->windows()->ListWindows();
  ASSERT_TRUE(windows.has_value()) << windows.error().text;
  EXPECT_TRUE(windows->empty());
  PermissionStatus perms = p->Permissions();
  EXPECT_FALSE(perms.HasGUI);
  EXPECT_FALSE(perms.ScreenRecording);
  EXPECT_FALSE(perms.Accessibility);
}

TEST(HeadlessProvider, CaptureAndInputFailWithTheNoDisplayText) {
  auto p = NewHeadlessProvider();
  WindowSource* w = p->windows();
  ASSERT_NE(w, nullptr);
  ASSERT_NE(p->input(), nullptr);
  ASSERT_NE(p->clipboard(), nullptr);
  EXPECT_EQ(w->FocusWindow(1).error().text, kNoDisplayText);
  EXPECT_EQ(p->input()
                ->InjectInput(protocol::InputEvent{.window_id = 1, .kind = "mouse_down"})
                .error()
                .text,
            kNoDisplayText);
  EXPECT_EQ(w->ResizeWindow(1, 390, 844).error().text, kNoDisplayText);
  EXPECT_EQ(w->WindowThumbnail(1, 480).error().text, kNoDisplayText);
  EXPECT_EQ(p->clipboard()->WriteClipboard("x").error().text, kNoDisplayText);

  std::stop_source stop;
  bool called = false;
  auto stream = w->StartWindowStream(stop.get_token(), StreamOptions{.WindowID = 1},
                                     [&](CapturedFrame) { called = true; });
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error().text, kNoDisplayText);
  EXPECT_FALSE(called);
}

TEST(HeadlessProvider, CannotUnlockAndIsNeverLocked) {
  auto p = NewHeadlessProvider();
  LockState* lock = p->lockState();
  ASSERT_NE(lock, nullptr);
  auto r = lock->UnlockScreen("secret", false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "this headless host cannot unlock its screen");
  ScreenLockStatus s = lock->LockStatus();
  EXPECT_FALSE(s.CanUnlock);
  EXPECT_FALSE(s.ScreenLocked);
}

TEST(HeadlessProvider, ClipboardReadsNothingAndKeepsTheSequence) {
  auto p = NewHeadlessProvider();
  ClipboardRead r = p->clipboard()->ReadClipboard(42);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Text, "");
  EXPECT_EQ(r.Seq, 42u);
}

TEST(HeadlessProvider, HarmlessOperationsSucceed) {
  auto p = NewHeadlessProvider();
  p->RequestPermissions();
  EXPECT_TRUE(p->Close().has_value());
  // Still answering after Close.
  EXPECT_TRUE(p->windows()->ListWindows().has_value());
  EXPECT_FALSE(p->lockState()->LockStatus().ScreenLocked);
}

TEST(HeadlessProvider, OffersNoOtherParts) {
  auto p = NewHeadlessProvider();
  EXPECT_EQ(p->power(), nullptr);
  EXPECT_EQ(p->displays(), nullptr);
  EXPECT_EQ(p->advertiser(), nullptr);
  EXPECT_EQ(p->appIcons(), nullptr);
  EXPECT_EQ(p->fileClipboard(), nullptr);
  EXPECT_EQ(p->audio(), nullptr);
  EXPECT_EQ(p->privacyCurtain(), nullptr);
  EXPECT_EQ(p->phoneScreen(), nullptr);
  EXPECT_EQ(p->focusInspector(), nullptr);
  EXPECT_EQ(p->typingInspector(), nullptr);
  EXPECT_EQ(p->aiStatusInspector(), nullptr);
  EXPECT_EQ(p->windowMover(), nullptr);
}

TEST(HeadlessProvider, PartsAreTheSameForTheProvidersLife) {
  auto p = NewHeadlessProvider();
  EXPECT_EQ(p->windows(), p->windows());
  EXPECT_EQ(p->lockState(), p->lockState());
}

TEST(CreateProvider, AnswersAProvider) {
  auto p = CreateProvider();
  ASSERT_TRUE(p.has_value()) << p.error().text;
  EXPECT_NE(*p, nullptr);
}

}  // namespace
}  // namespace corvane::platform
