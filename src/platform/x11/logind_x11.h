// Power actions, sleep prevention and the lock state of a Linux desktop,
// through systemd-logind.
//
// LogindPower talks to logind only through a LogindRunner: the real one
// (NewSdBusLogind) speaks D-Bus to org.freedesktop.login1 with sd-bus, tests
// give a fake. The session is the one of this process (GetSessionByPID, else
// XDG_SESSION_ID, else "auto"), resolved once and kept.
//
// Without logind (no system bus, no login1 service) the lock state reads as
// not locked, every action answers an error that says logind is missing, and
// SetPreventSleep(true) answers that error too while nothing is held, so a
// later call tries again. It never unlocks the screen: an X11 host has no
// safe way to hand a password to whatever locker runs.
//
// Any thread: LogindPower guards its state with its own mutex; the runner is
// called under it, so the runner need not be thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lock_state.h"
#include "platform/power_controller.h"
#include "util/error.h"

namespace corvane::platform::x11 {

inline constexpr std::string_view kLogindCannotUnlockText =
    "this Linux host cannot unlock its screen: typing a password into a screen locker from "
    "outside is not safe";
inline constexpr std::string_view kUnknownPowerActionPrefix = "unknown power action ";
// What the inhibitor lock blocks, and how.
inline constexpr std::string_view kInhibitWhat = "sleep:idle";
inline constexpr std::string_view kInhibitMode = "block";
inline constexpr std::string_view kInhibitWho = "corvaned";
inline constexpr std::string_view kInhibitWhy = "a connected device is watching a window";

// The few logind requests LogindPower makes. Every call answers an error
// value when logind cannot be reached or refuses.
class LogindRunner {
 public:
  virtual ~LogindRunner() = default;
  // The object path of this process's session.
  virtual Result<std::string> SessionPath() = 0;
  // The session's LockedHint property.
  virtual Result<bool> LockedHint(const std::string& sessionPath) = 0;
  // The session's Name property (the user logged in to it).
  virtual Result<std::string> SessionUser(const std::string& sessionPath) = 0;
  // A method without arguments of org.freedesktop.login1.Session ("Lock",
  // "Terminate") on the session.
  virtual Result<> CallSession(const std::string& sessionPath, std::string_view method) = 0;
  // A method of org.freedesktop.login1.Manager that takes one bool
  // `interactive` ("Suspend", "Reboot", "PowerOff").
  virtual Result<> CallManager(std::string_view method, bool interactive) = 0;
  // Manager.Inhibit: the inhibitor's file descriptor, owned by the caller;
  // the inhibitor lasts until it is closed.
  virtual Result<int> Inhibit(std::string_view what, std::string_view who, std::string_view why,
                              std::string_view mode) = 0;
};

// The real runner over the system bus, or over the bus at `address` (a
// D-Bus address such as "unix:path=/run/x") when it is not empty. The bus is
// opened at the first call and again after it breaks.
std::unique_ptr<LogindRunner> NewSdBusLogind(std::string address = {});

class LogindPower final : public PowerController, public LockState {
 public:
  explicit LogindPower(std::unique_ptr<LogindRunner> runner);
  ~LogindPower() override;
  LogindPower(const LogindPower&) = delete;
  LogindPower& operator=(const LogindPower&) = delete;

  // "lock", "sleep", "restart", "shutdown", "logout", in this order.
  std::vector<std::string> PowerActions() override;
  // lock: Session.Lock; sleep: Manager.Suspend; restart: Manager.Reboot;
  // shutdown: Manager.PowerOff; logout: Session.Terminate; never
  // interactive. Any other name (the match is exact) fails with
  // kUnknownPowerActionPrefix and the name, and nothing runs.
  Result<> Power(const std::string& action) override;
  // On: takes one inhibitor when none is held. Off: closes it.
  Result<> SetPreventSleep(bool on) override;

  // ScreenLocked from LockedHint (false when it cannot be read); LoginUser
  // from the session, else $USER; CanUnlock is false.
  ScreenLockStatus LockStatus() override;
  // Always fails with kLogindCannotUnlockText.
  Result<bool> UnlockScreen(const std::string& password, bool flag) override;

  // Whether an inhibitor is held now.
  bool PreventingSleep() const;

 private:
  Result<std::string> sessionLocked();

  mutable std::mutex mu_;
  std::unique_ptr<LogindRunner> runner_;
  std::string session_;  // resolved session path, empty until known
  int inhibitFd_ = -1;
};

}  // namespace corvane::platform::x11
