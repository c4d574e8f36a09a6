#include "platform/x11/provider_x11.h"

#include "platform/headless/headless_provider.h"
#include "platform/x11/arrange_x11.h"
#include "platform/x11/capture_x11.h"
#include "platform/x11/clipboard_x11.h"
#include "platform/x11/display_lister_x11.h"
#include "platform/x11/icon_x11.h"
#include "platform/x11/input_x11.h"
#include "platform/x11/logind_x11.h"
#include "platform/x11/window_source_x11.h"
#include "platform/x11/x_connection.h"

namespace corvane::platform::x11 {
namespace {

// Whether logind finds this process's session; asked once, at start. A host
// where it does not offers no power actions at all rather than five that all
// fail (the power family then refuses each one as unsupported, and sleep
// prevention has nothing to do); the lock state stays, reading not locked.
bool LogindAnswers(LogindRunner& logind) { return logind.SessionPath().has_value(); }

class X11Provider final : public Provider {
 public:
  X11Provider(std::string display, std::unique_ptr<LogindRunner> logind)
      : hasLogind_(LogindAnswers(*logind)),
        display_(std::make_shared<XDisplay>(display, "[corvaned] x11")),
        capture_(display),
        arranger_(display),
        displays_(display_),
        input_(display, &arranger_, &displays_),
        windows_(display_, &capture_, &arranger_),
        icons_(display_),
        clipboard_(display),
        power_(std::move(logind)) {}

  PermissionStatus Permissions() override {
    auto c = display_->Connection();
    if (!c) return {};
    return PermissionStatus{
        .HasGUI = true, .ScreenRecording = true, .Accessibility = (*c)->has(Extension::XTest)};
  }

  Result<> Close() override {
    capture_.Close();
    clipboard_.Close();
    return power_.SetPreventSleep(false);
  }

  WindowSource* windows() override { return &windows_; }
  InputInjector* input() override { return &input_; }
  Clipboard* clipboard() override { return &clipboard_; }
  FileClipboard* fileClipboard() override { return &clipboard_; }
  DisplayLister* displays() override { return &displays_; }
  PowerController* power() override { return hasLogind_ ? &power_ : nullptr; }
  LockState* lockState() override { return &power_; }
  AppIconProvider* appIcons() override { return &icons_; }
  WindowMover* windowMover() override { return &arranger_; }

 private:
  bool hasLogind_;
  std::shared_ptr<XDisplay> display_;
  X11Capture capture_;
  X11Arranger arranger_;
  X11DisplayLister displays_;
  X11Input input_;
  X11WindowSource windows_;
  X11AppIcons icons_;
  X11Clipboard clipboard_;
  LogindPower power_;
};

// The headless parts, with logind's lock state and, as on a desktop, its
// power actions when logind answers at start.
class LinuxHeadlessProvider final : public Provider {
 public:
  explicit LinuxHeadlessProvider(std::unique_ptr<LogindRunner> logind)
      : headless_(NewHeadlessProvider()),
        hasLogind_(LogindAnswers(*logind)),
        power_(std::move(logind)) {}

  Result<> Close() override {
    auto r = headless_->Close();
    auto p = power_.SetPreventSleep(false);
    return r ? p : r;
  }
  WindowSource* windows() override { return headless_->windows(); }
  InputInjector* input() override { return headless_->input(); }
  Clipboard* clipboard() override { return headless_->clipboard(); }
  PowerController* power() override { return hasLogind_ ? &power_ : nullptr; }
  LockState* lockState() override { return &power_; }

 private:
  std::shared_ptr<Provider> headless_;
  bool hasLogind_;
  LogindPower power_;
};

}  // namespace

std::shared_ptr<Provider> NewX11Provider(std::string display,
                                         std::unique_ptr<LogindRunner> logind) {
  return std::make_shared<X11Provider>(std::move(display), std::move(logind));
}

std::shared_ptr<Provider> NewLinuxHeadlessProvider(std::unique_ptr<LogindRunner> logind) {
  return std::make_shared<LinuxHeadlessProvider>(std::move(logind));
}

}  // namespace corvane::platform::x11
