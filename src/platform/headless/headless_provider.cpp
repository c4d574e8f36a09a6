#include "platform/headless/headless_provider.h"

#include <cstdlib>

namespace corvane::platform {
namespace {

constexpr const char* kNoDisplay = "this host has no display";

class HeadlessProvider final : public Provider {
 public:
  Result<> Close() override { return {}; }
  Result<> FocusWindow(std::uint32_t) override { return Fail(kNoDisplay); }
  Result<> InjectInput(const protocol::InputEvent&) override { return Fail(kNoDisplay); }
  Result<std::vector<protocol::WindowInfo>> ListWindows() override {
    return std::vector<protocol::WindowInfo>{};
  }
  ScreenLockStatus LockStatus() override {
    ScreenLockStatus s;
    if (const char* u = std::getenv("USER")) s.LoginUser = u;
    return s;
  }
  PermissionStatus Permissions() override { return {}; }
  ClipboardRead ReadClipboard(std::uint64_t lastSeq) override {
    return ClipboardRead{.Text = {}, .Seq = lastSeq, .Ok = false};
  }
  void RequestPermissions() override {}
  Result<> ResizeWindow(std::uint32_t, double, double) override { return Fail(kNoDisplay); }
  Result<> SetPreventSleep(bool) override { return {}; }
  Result<std::shared_ptr<StreamController>> StartWindowStream(std::stop_token,
                                                             const StreamOptions&,
                                                             FrameCallback) override {
    return Fail(kNoDisplay);
  }
  Result<bool> UnlockScreen(const std::string&, bool) override {
    return Fail("this headless host cannot unlock its screen");
  }
  Result<Thumbnail> WindowThumbnail(std::uint32_t, int) override { return Fail(kNoDisplay); }
  Result<> WriteClipboard(const std::string&) override { return Fail(kNoDisplay); }
};

}  // namespace

std::shared_ptr<Provider> NewHeadlessProvider() { return std::make_shared<HeadlessProvider>(); }

}  // namespace corvane::platform
