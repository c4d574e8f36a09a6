#include "platform/headless/headless_provider.h"

#include <cstdlib>

#include "platform/clipboard.h"
#include "platform/input_injector.h"
#include "platform/lock_state.h"
#include "platform/window_source.h"

namespace corvane::platform {
namespace {

auto noDisplay() { return Fail(std::string(kNoDisplayText)); }

class HeadlessWindows final : public WindowSource {
 public:
  Result<std::vector<protocol::WindowInfo>> ListWindows() override {
    return std::vector<protocol::WindowInfo>{};
  }
  Result<std::shared_ptr<StreamController>> StartWindowStream(std::stop_token, const StreamOptions&,
                                                              FrameCallback) override {
    return noDisplay();
  }
  Result<Thumbnail> WindowThumbnail(std::uint32_t, int) override { return noDisplay(); }
  Result<> FocusWindow(std::uint32_t) override { return noDisplay(); }
  Result<> ResizeWindow(std::uint32_t, double, double) override { return noDisplay(); }
};

class HeadlessInput final : public InputInjector {
 public:
  Result<> InjectInput(const protocol::InputEvent&) override { return noDisplay(); }
};

class HeadlessClipboard final : public Clipboard {
 public:
  ClipboardRead ReadClipboard(std::uint64_t lastSeq) override {
    return ClipboardRead{.Text = {}, .Seq = lastSeq, .Ok = false};
  }
  Result<> WriteClipboard(const std::string&) override { return noDisplay(); }
};

class HeadlessLockState final : public LockState {
 public:
  ScreenLockStatus LockStatus() override {
    ScreenLockStatus s;
    if (const char* u = std::getenv("USER")) s.LoginUser = u;
    return s;
  }
  Result<bool> UnlockScreen(const std::string&, bool) override {
    return Fail(std::string(kHeadlessCannotUnlockText));
  }
};

class HeadlessProvider final : public Provider {
 public:
  WindowSource* windows() override { return &windows_; }
  InputInjector* input() override { return &input_; }
  Clipboard* clipboard() override { return &clipboard_; }
  LockState* lockState() override { return &lock_; }

 private:
  HeadlessWindows windows_;
  HeadlessInput input_;
  HeadlessClipboard clipboard_;
  HeadlessLockState lock_;
};

}  // namespace

std::shared_ptr<Provider> NewHeadlessProvider() { return std::make_shared<HeadlessProvider>(); }

}  // namespace corvane::platform
