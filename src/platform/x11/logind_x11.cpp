#include "platform/x11/logind_x11.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

namespace corvane::platform::x11 {
namespace {

constexpr const char* kDest = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManagerIface = "org.freedesktop.login1.Manager";
constexpr const char* kSessionIface = "org.freedesktop.login1.Session";
// Long enough for logind to answer under load, short enough that a hung bus
// does not hold a snapshot for the default 25 s.
constexpr std::uint64_t kCallTimeoutUs = 5'000'000;

std::string errnoText(int negErrno) { return std::strerror(-negErrno); }

// Frees an sd-bus error on every path out.
struct BusError {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  ~BusError() { sd_bus_error_free(&e); }
  std::string text(int r) const {
    if (sd_bus_error_is_set(&e)) {
      std::string t = e.name ? e.name : "";
      if (e.message && *e.message) t += std::string(t.empty() ? "" : ": ") + e.message;
      return t;
    }
    return errnoText(r);
  }
};

struct Message {
  sd_bus_message* m = nullptr;
  ~Message() { sd_bus_message_unref(m); }
};

class SdBusLogind final : public LogindRunner {
 public:
  explicit SdBusLogind(std::string address) : address_(std::move(address)) {}
  ~SdBusLogind() override { sd_bus_flush_close_unref(bus_); }

  Result<std::string> SessionPath() override {
    if (auto p = objectPathCall("GetSessionByPID", static_cast<std::uint32_t>(::getpid()))) {
      return p;
    }
    if (const char* id = std::getenv("XDG_SESSION_ID"); id && *id) {
      if (auto p = objectPathCall("GetSession", id)) return p;
    }
    auto p = objectPathCall("GetSession", "auto");
    if (!p) return Fail("logind has no session for this process: " + p.error().text);
    return p;
  }

  Result<bool> LockedHint(const std::string& sessionPath) override {
    Message reply;
    if (auto r = getProperty(sessionPath, "LockedHint", reply); !r)
      return std::unexpected(r.error());
    int v = 0;
    int r = sd_bus_message_enter_container(reply.m, 'v', "b");
    if (r >= 0) r = sd_bus_message_read_basic(reply.m, 'b', &v);
    if (r < 0) return Fail("logind LockedHint: " + errnoText(r));
    return v != 0;
  }

  Result<std::string> SessionUser(const std::string& sessionPath) override {
    Message reply;
    if (auto r = getProperty(sessionPath, "Name", reply); !r) return std::unexpected(r.error());
    const char* s = nullptr;
    int r = sd_bus_message_enter_container(reply.m, 'v', "s");
    if (r >= 0) r = sd_bus_message_read_basic(reply.m, 's', &s);
    if (r < 0 || !s) return Fail("logind Name: " + errnoText(r < 0 ? r : -EBADMSG));
    return std::string(s);
  }

  Result<> CallSession(const std::string& sessionPath, std::string_view method) override {
    Message reply;
    return call(sessionPath.c_str(), kSessionIface, std::string(method), reply,
                [](sd_bus_message*) { return 0; });
  }

  Result<> CallManager(std::string_view method, bool interactive) override {
    Message reply;
    int flag = interactive ? 1 : 0;
    return call(kManagerPath, kManagerIface, std::string(method), reply,
                [flag](sd_bus_message* m) { return sd_bus_message_append_basic(m, 'b', &flag); });
  }

  Result<int> Inhibit(std::string_view what, std::string_view who, std::string_view why,
                      std::string_view mode) override {
    Message reply;
    std::array<std::string, 4> args{std::string(what), std::string(who), std::string(why),
                                    std::string(mode)};
    auto r = call(kManagerPath, kManagerIface, "Inhibit", reply, [&args](sd_bus_message* m) {
      return sd_bus_message_append(m, "ssss", args[0].c_str(), args[1].c_str(), args[2].c_str(),
                                   args[3].c_str());
    });
    if (!r) return std::unexpected(r.error());
    int fd = -1;
    if (int e = sd_bus_message_read_basic(reply.m, 'h', &fd); e < 0 || fd < 0) {
      return Fail("logind Inhibit: no file descriptor in the answer");
    }
    // The descriptor belongs to the message: keep a copy of our own.
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) return Fail("logind Inhibit: " + errnoText(-errno));
    return own;
  }

 private:
  Result<sd_bus*> bus() {
    if (bus_ && sd_bus_is_open(bus_) > 0) return bus_;
    sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
    sd_bus* b = nullptr;
    int r = 0;
    if (address_.empty()) {
      r = sd_bus_open_system(&b);
    } else {
      r = sd_bus_new(&b);
      if (r >= 0) r = sd_bus_set_address(b, address_.c_str());
      if (r >= 0) r = sd_bus_set_bus_client(b, 1);
      if (r >= 0) r = sd_bus_start(b);
    }
    if (r < 0) {
      sd_bus_flush_close_unref(b);
      return Fail("logind is not available: no system bus (" + errnoText(r) + ")");
    }
    bus_ = b;
    return bus_;
  }

  template <class Append>
  Result<> call(const char* path, const char* iface, const std::string& method, Message& reply,
                Append append) {
    auto b = bus();
    if (!b) return std::unexpected(b.error());
    Message m;
    BusError err;
    int r = sd_bus_message_new_method_call(*b, &m.m, kDest, path, iface, method.c_str());
    // A logind that is not running is not started for us (bus activation
    // could hold the call for its whole time-out): the call fails at once.
    if (r >= 0) r = sd_bus_message_set_auto_start(m.m, 0);
    if (r >= 0) r = append(m.m);
    if (r >= 0) r = sd_bus_call(*b, m.m, kCallTimeoutUs, &err.e, &reply.m);
    // A bus that broke on the way is replaced at the next call (bus()).
    if (r < 0) return Fail("logind " + method + ": " + err.text(r));
    return {};
  }

  Result<> getProperty(const std::string& path, const char* name, Message& reply) {
    auto b = bus();
    if (!b) return std::unexpected(b.error());
    Message m;
    BusError err;
    int r = sd_bus_message_new_method_call(*b, &m.m, kDest, path.c_str(),
                                           "org.freedesktop.DBus.Properties", "Get");
    if (r >= 0) r = sd_bus_message_set_auto_start(m.m, 0);
    if (r >= 0) r = sd_bus_message_append(m.m, "ss", kSessionIface, name);
    if (r >= 0) r = sd_bus_call(*b, m.m, kCallTimeoutUs, &err.e, &reply.m);
    if (r < 0) return Fail(std::string("logind ") + name + ": " + err.text(r));
    return {};
  }

  template <class Arg>
  Result<std::string> objectPathCall(const char* method, Arg arg) {
    Message reply;
    auto r = call(kManagerPath, kManagerIface, method, reply, [&arg](sd_bus_message* m) {
      if constexpr (std::is_same_v<Arg, std::uint32_t>) {
        return sd_bus_message_append_basic(m, 'u', &arg);
      } else {
        return sd_bus_message_append_basic(m, 's', arg);
      }
    });
    if (!r) return std::unexpected(r.error());
    const char* path = nullptr;
    if (int e = sd_bus_message_read_basic(reply.m, 'o', &path); e < 0 || !path) {
      return Fail(std::string("logind ") + method + ": no object path in the answer");
    }
    return std::string(path);
  }

  std::string address_;
  sd_bus* bus_ = nullptr;
};

}  // namespace

std::unique_ptr<LogindRunner> NewSdBusLogind(std::string address) {
  return std::make_unique<SdBusLogind>(std::move(address));
}

LogindPower::LogindPower(std::unique_ptr<LogindRunner> runner) : runner_(std::move(runner)) {}

LogindPower::~LogindPower() {
  if (inhibitFd_ >= 0) ::close(inhibitFd_);
}

std::vector<std::string> LogindPower::PowerActions() {
  return {"lock", "sleep", "restart", "shutdown", "logout"};
}

Result<std::string> LogindPower::sessionLocked() {
  if (!session_.empty()) return session_;
  auto p = runner_->SessionPath();
  if (p) session_ = *p;
  return p;
}

Result<> LogindPower::Power(const std::string& action) {
  struct Mapping {
    std::string_view action;
    std::string_view method;
    bool onSession;
  };
  static constexpr std::array<Mapping, 5> kActions{{
      {"lock", "Lock", true},
      {"sleep", "Suspend", false},
      {"restart", "Reboot", false},
      {"shutdown", "PowerOff", false},
      {"logout", "Terminate", true},
  }};
  const Mapping* found = nullptr;
  for (const auto& m : kActions) {
    if (m.action == action) found = &m;
  }
  if (!found) return Fail(std::string(kUnknownPowerActionPrefix) + action);

  std::lock_guard lock(mu_);
  if (!found->onSession) return runner_->CallManager(found->method, /*interactive=*/false);
  auto session = sessionLocked();
  if (!session) return std::unexpected(session.error());
  return runner_->CallSession(*session, found->method);
}

Result<> LogindPower::SetPreventSleep(bool on) {
  std::lock_guard lock(mu_);
  if (!on) {
    if (inhibitFd_ >= 0) ::close(inhibitFd_);
    inhibitFd_ = -1;
    return {};
  }
  if (inhibitFd_ >= 0) return {};
  auto fd = runner_->Inhibit(kInhibitWhat, kInhibitWho, kInhibitWhy, kInhibitMode);
  if (!fd) return std::unexpected(fd.error());
  inhibitFd_ = *fd;
  return {};
}

bool LogindPower::PreventingSleep() const {
  std::lock_guard lock(mu_);
  return inhibitFd_ >= 0;
}

ScreenLockStatus LogindPower::LockStatus() {
  ScreenLockStatus s;
  std::lock_guard lock(mu_);
  if (auto session = sessionLocked()) {
    if (auto locked = runner_->LockedHint(*session)) s.ScreenLocked = *locked;
    if (auto user = runner_->SessionUser(*session); user && !user->empty()) s.LoginUser = *user;
  }
  if (s.LoginUser.empty()) {
    if (const char* u = std::getenv("USER")) s.LoginUser = u;
  }
  return s;
}

Result<bool> LogindPower::UnlockScreen(const std::string&, bool) {
  return Fail(std::string(kLogindCannotUnlockText));
}

}  // namespace corvane::platform::x11
