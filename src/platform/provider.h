// The operating-system seam of the host: one factory per platform.
//
// A `Provider` hands out the parts of the desktop that this host has, one
// small interface each (windows and capture, input, clipboard, displays,
// power, lock state, and the optional ones). An accessor answers null when
// the host has no such part; the host then treats the feature as not
// supported. Only the three operations every host has sit on the provider
// itself.
//
// Ownership and threading: the provider owns its parts; a part's pointer is
// valid, and the same, for the provider's whole life, so the host may keep
// it. Every accessor and every operation may be called from any thread,
// concurrently; implementations guard their own state. Close() ends the
// parts' work (streams, watches); the parts may still be called afterwards
// and then fail or answer empty, but must not crash.
//
// This header forward-declares the parts: include the header of each part
// you call.
#pragma once

#include <memory>

#include "util/error.h"

namespace corvane::platform {

class WindowSource;
class InputInjector;
class Clipboard;
class DisplayLister;
class PowerController;
class LockState;
class AppIconProvider;
class FileClipboard;
class ServiceAdvertiser;
class PrivacyCurtain;
class PhoneScreenReadier;
class FocusInspector;
class TypingInspector;
class AIStatusInspector;
class AudioCapturer;
class WindowMover;

struct PermissionStatus {
  bool HasGUI = false;
  bool ScreenRecording = false;
  bool Accessibility = false;
};

class Provider {
 public:
  virtual ~Provider() = default;

  // What the host may do with its desktop; all false where it has none.
  virtual PermissionStatus Permissions() { return {}; }
  // Asks the user for the permissions a desktop needs (the system's prompts);
  // answers at once, whatever the user does later.
  virtual void RequestPermissions() {}
  // Stops the provider's background work. Called once, at shutdown.
  virtual Result<> Close() { return {}; }

  virtual WindowSource* windows() { return nullptr; }
  virtual InputInjector* input() { return nullptr; }
  virtual Clipboard* clipboard() { return nullptr; }
  virtual DisplayLister* displays() { return nullptr; }
  virtual PowerController* power() { return nullptr; }
  virtual LockState* lockState() { return nullptr; }

  virtual AppIconProvider* appIcons() { return nullptr; }
  virtual FileClipboard* fileClipboard() { return nullptr; }
  virtual ServiceAdvertiser* advertiser() { return nullptr; }
  virtual PrivacyCurtain* privacyCurtain() { return nullptr; }
  virtual PhoneScreenReadier* phoneScreen() { return nullptr; }
  virtual FocusInspector* focusInspector() { return nullptr; }
  virtual TypingInspector* typingInspector() { return nullptr; }
  virtual AIStatusInspector* aiStatusInspector() { return nullptr; }
  virtual AudioCapturer* audio() { return nullptr; }
  virtual WindowMover* windowMover() { return nullptr; }
};

// The provider of this build and host: the platform's own, or the headless
// one where no display can be opened. Each platform folder defines it once
// (create_provider_<platform>.cpp).
Result<std::shared_ptr<Provider>> CreateProvider();

}  // namespace corvane::platform
