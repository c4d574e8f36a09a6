// The operating-system seam of the host.
//
// `Provider` is the table every platform implements; the optional interfaces
// below are separate classes that a provider may also implement. The host asks
// for one at run time with `As<Interface>(provider)`; a null answer means the
// feature is not supported on this host.
//
// Threading: every operation may be called from any thread, concurrently;
// implementations guard their own state. Frame callbacks of a stream run on
// the stream's capture thread and must not block for long.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "protocol/messages.h"
#include "protocol/records.h"
#include "util/error.h"

namespace corvane::platform {

struct ScreenLockStatus {
  bool CanUnlock = false;
  bool ScreenLocked = false;
  std::string LoginUser;
};

struct PermissionStatus {
  bool HasGUI = false;
  bool ScreenRecording = false;
  bool Accessibility = false;
};

struct StreamOptions {
  std::uint32_t WindowID = 0;
  int MaxFPS = 0;
  int MaxWidth = 0;
  int Quality = 0;
  bool ShowCursor = false;
  std::uint8_t Codec = 0;
  int FitWidth = 0;
  int FitHeight = 0;
  bool FitExact = false;
};

struct CapturedFrame {
  std::uint64_t Seq = 0;
  std::uint32_t WindowID = 0;
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::uint64_t TimestampUs = 0;
  std::uint8_t Codec = 0;
  bool Keyframe = false;
  protocol::Bytes Data;
};

struct ClipboardRead {
  std::string Text;
  std::uint64_t Seq = 0;
  bool Ok = false;
};

struct Thumbnail {
  protocol::Bytes Jpeg;
  int Width = 0;
  int Height = 0;
};

// Handle of one running window stream; the stream itself ends when the stop
// token given to StartWindowStream is signalled.
class StreamController {
 public:
  virtual ~StreamController() = default;
  virtual void Update(const StreamOptions& opts) = 0;
  virtual StreamOptions Options() const = 0;
};

using FrameCallback = std::function<void(CapturedFrame)>;

class Provider {
 public:
  virtual ~Provider() = default;

  virtual Result<> Close() = 0;
  virtual Result<> FocusWindow(std::uint32_t windowID) = 0;
  virtual Result<> InjectInput(const protocol::InputEvent& ev) = 0;
  virtual Result<std::vector<protocol::WindowInfo>> ListWindows() = 0;
  virtual ScreenLockStatus LockStatus() = 0;
  virtual PermissionStatus Permissions() = 0;
  virtual ClipboardRead ReadClipboard(std::uint64_t lastSeq) = 0;
  virtual void RequestPermissions() = 0;
  virtual Result<> ResizeWindow(std::uint32_t windowID, double width, double height) = 0;
  virtual Result<> SetPreventSleep(bool on) = 0;
  virtual Result<std::shared_ptr<StreamController>> StartWindowStream(std::stop_token stop,
                                                                     const StreamOptions& opts,
                                                                     FrameCallback onFrame) = 0;
  // Unlocks the screen with the password; `flag` is the platform's extra
  // request bit. Answers whether the screen is unlocked afterwards.
  virtual Result<bool> UnlockScreen(const std::string& password, bool flag) = 0;
  virtual Result<Thumbnail> WindowThumbnail(std::uint32_t windowID, int maxWidth) = 0;
  virtual Result<> WriteClipboard(const std::string& text) = 0;
};

// ---- optional interfaces ----

class DisplayLister {
 public:
  virtual ~DisplayLister() = default;
  virtual Result<std::vector<protocol::DisplayInfo>> ListDisplays() = 0;
};

class AppIconProvider {
 public:
  virtual ~AppIconProvider() = default;
  // PNG bytes of the icon of the application at `appPath`, `size` pixels square.
  virtual Result<protocol::Bytes> AppIcon(const std::string& appPath, int size) = 0;
};

class FileClipboard {
 public:
  virtual ~FileClipboard() = default;
  virtual Result<> WriteClipboardFiles(const std::vector<std::string>& paths) = 0;
};

class PowerController {
 public:
  virtual ~PowerController() = default;
  virtual std::vector<std::string> PowerActions() = 0;
  virtual Result<> Power(const std::string& action) = 0;
};

class ServiceAdvertiser {
 public:
  virtual ~ServiceAdvertiser() = default;
  // Publishes the service; the returned function withdraws it.
  virtual Result<std::function<void()>> AdvertiseService(
      const std::string& name, const std::string& serviceType, int port,
      const std::map<std::string, std::string>& txt) = 0;
};

class PrivacyCurtain {
 public:
  virtual ~PrivacyCurtain() = default;
  virtual Result<> SetPrivacyCurtain(bool on) = 0;
};

class PhoneScreenReadier {
 public:
  virtual ~PhoneScreenReadier() = default;
  // Whether the screen is already prepared for streaming `windowID` to a phone.
  virtual bool PhoneScreenReady(std::uint32_t windowID) = 0;
};

class FocusInspector {
 public:
  virtual ~FocusInspector() = default;
  struct Answer {
    bool Editable = false;
    bool Ok = false;
  };
  virtual Answer TextInputAt(std::uint32_t windowID, double x, double y) = 0;
};

class TypingInspector {
 public:
  virtual ~TypingInspector() = default;
  virtual std::string TypingTarget(std::uint32_t windowID) = 0;
};

class AIStatusInspector {
 public:
  virtual ~AIStatusInspector() = default;
  virtual std::string AIStatus(std::uint32_t windowID) = 0;
};

class AudioCapturer {
 public:
  virtual ~AudioCapturer() = default;
  virtual Result<> StartAudio(std::stop_token stop, std::function<void(protocol::VideoFrame)> onPacket) = 0;
};

class WindowMover {
 public:
  virtual ~WindowMover() = default;
  virtual Result<> MoveWindow(std::uint32_t windowID, double x, double y) = 0;
};

// Optional interfaces of a StreamController.
class DisplayFitter {
 public:
  virtual ~DisplayFitter() = default;
  virtual Result<> SetDisplayFit(int width, int height, bool exact) = 0;
};

class KeyframeRequester {
 public:
  virtual ~KeyframeRequester() = default;
  virtual void RequestKeyframe() = 0;
};

template <class I, class P>
I* As(P* p) {
  return dynamic_cast<I*>(p);
}
template <class I, class P>
I* As(const std::shared_ptr<P>& p) {
  return dynamic_cast<I*>(p.get());
}

// The provider of this build and host: the platform's own, or the headless
// one where no display can be opened.
Result<std::shared_ptr<Provider>> CreateProvider();

}  // namespace corvane::platform
