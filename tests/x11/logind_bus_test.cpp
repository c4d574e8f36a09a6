// The real sd-bus logind runner against a fake login1 service on a private
// dbus-daemon that the test starts: the requests as logind gets them
// (method names, argument types, the inhibitor's file descriptor). The
// runner is given the private bus's address, so nothing here can reach the
// system's logind.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/logind_x11.h"
#include "x11/xvfb.h"

namespace corvane::testing {
namespace {

using platform::x11::LogindPower;
using platform::x11::NewSdBusLogind;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_31";

// A private bus: a session dbus-daemon (anyone may own any name there)
// listening on a socket in a fresh directory.
class PrivateBus {
 public:
  static std::unique_ptr<PrivateBus> Start() {
    auto b = std::unique_ptr<PrivateBus>(new PrivateBus);
    char tmpl[] = "/tmp/corvane-bus-XXXXXX";
    if (!::mkdtemp(tmpl)) return nullptr;
    b->dir_ = tmpl;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    auto pid =
        SpawnProcess({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                      "--address=unix:path=" + (b->dir_ / "bus").string(), "--print-address=1"},
                     {}, fds[1], b->dir_ / "err");
    ::close(fds[1]);
    if (!pid) {
      ::close(fds[0]);
      return nullptr;
    }
    b->pid_ = *pid;
    // The daemon prints its address once it listens (with or without a
    // newline): it is whole once its 32-digit guid is.
    std::string line;
    auto whole = [&] {
      auto g = line.find("guid=");
      return g != std::string::npos && line.size() >= g + 5 + 32;
    };
    pollfd p{fds[0], POLLIN, 0};
    while (!whole() && ::poll(&p, 1, 10000) > 0) {
      char buf[512];
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (!whole()) {
      std::ifstream e(b->dir_ / "err");
      std::string all((std::istreambuf_iterator<char>(e)), {});
      ADD_FAILURE() << "dbus-daemon: " << all << " printed: " << line;
      return nullptr;
    }
    line = line.substr(0, line.find("guid=") + 5 + 32);
    b->address_ = line;
    return b;
  }
  ~PrivateBus() {
    if (pid_ > 0) StopProcess(pid_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& address() const { return address_; }

 private:
  PrivateBus() = default;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::string address_;
};

// org.freedesktop.login1 with one session, served on its own thread; every
// method call is recorded with its arguments.
class FakeLogin1 {
 public:
  explicit FakeLogin1(const std::string& address) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    ok_ = sd_bus_start(bus_) >= 0 &&
          sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1",
                                   "org.freedesktop.login1.Manager", kManager, this) >= 0 &&
          sd_bus_add_object_vtable(bus_, nullptr, kSessionPath, "org.freedesktop.login1.Session",
                                   kSession, this) >= 0 &&
          sd_bus_request_name(bus_, "org.freedesktop.login1", 0) >= 0;
    if (ok_) thread_ = std::thread([this] { serve(); });
  }
  ~FakeLogin1() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    sd_bus_flush_close_unref(bus_);
    for (int fd : inhibitors_) ::close(fd);
  }
  bool ok() const { return ok_; }
  std::vector<std::string> calls() {
    std::lock_guard l(mu_);
    return calls_;
  }
  int inhibitorReadEnd(std::size_t i) {
    std::lock_guard l(mu_);
    return i < inhibitors_.size() ? inhibitors_[i] : -1;
  }
  void setLocked(bool v) { locked_ = v; }

 private:
  void serve() {
    while (!stop_) {
      int r = sd_bus_process(bus_, nullptr);
      if (r > 0) continue;
      if (r < 0) break;
      sd_bus_wait(bus_, 20'000);
    }
  }
  void record(std::string c) {
    std::lock_guard l(mu_);
    calls_.push_back(std::move(c));
  }
  static FakeLogin1* self(void* p) { return static_cast<FakeLogin1*>(p); }

  static int getSessionByPID(sd_bus_message* m, void* p, sd_bus_error*) {
    std::uint32_t pid = 0;
    sd_bus_message_read(m, "u", &pid);
    self(p)->record(pid == static_cast<std::uint32_t>(::getpid()) ? "GetSessionByPID self"
                                                                  : "GetSessionByPID other");
    return sd_bus_reply_method_return(m, "o", kSessionPath);
  }
  static int getSession(sd_bus_message* m, void* p, sd_bus_error*) {
    const char* id = nullptr;
    sd_bus_message_read(m, "s", &id);
    self(p)->record(std::string("GetSession ") + (id ? id : ""));
    return sd_bus_reply_method_return(m, "o", kSessionPath);
  }
  static int boolMethod(sd_bus_message* m, void* p, sd_bus_error*) {
    int interactive = -1;
    sd_bus_message_read(m, "b", &interactive);
    self(p)->record(std::string(sd_bus_message_get_member(m)) +
                    (interactive ? " interactive" : " quiet"));
    return sd_bus_reply_method_return(m, "");
  }
  static int inhibit(sd_bus_message* m, void* p, sd_bus_error*) {
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    sd_bus_message_read(m, "ssss", &what, &who, &why, &mode);
    self(p)->record(std::string("Inhibit ") + what + " " + mode);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -errno;
    {
      std::lock_guard l(self(p)->mu_);
      self(p)->inhibitors_.push_back(fds[0]);
    }
    int r = sd_bus_reply_method_return(m, "h", fds[1]);
    ::close(fds[1]);  // the reply holds its own copy
    return r;
  }
  static int sessionMethod(sd_bus_message* m, void* p, sd_bus_error*) {
    self(p)->record(std::string("Session.") + sd_bus_message_get_member(m));
    return sd_bus_reply_method_return(m, "");
  }
  static int lockedHint(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                        void* p, sd_bus_error*) {
    int v = self(p)->locked_ ? 1 : 0;
    return sd_bus_message_append(reply, "b", v);
  }
  static int name(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                  sd_bus_error*) {
    return sd_bus_message_append(reply, "s", "carol");
  }

  static constexpr sd_bus_vtable kManager[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("GetSessionByPID", "u", "o", getSessionByPID, 0),
      SD_BUS_METHOD("GetSession", "s", "o", getSession, 0),
      SD_BUS_METHOD("Suspend", "b", "", boolMethod, 0),
      SD_BUS_METHOD("Reboot", "b", "", boolMethod, 0),
      SD_BUS_METHOD("PowerOff", "b", "", boolMethod, 0),
      SD_BUS_METHOD("Inhibit", "ssss", "h", inhibit, 0),
      SD_BUS_VTABLE_END,
  };
  static constexpr sd_bus_vtable kSession[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Lock", "", "", sessionMethod, 0),
      SD_BUS_METHOD("Terminate", "", "", sessionMethod, 0),
      SD_BUS_PROPERTY("LockedHint", "b", lockedHint, 0, 0),
      SD_BUS_PROPERTY("Name", "s", name, 0, 0),
      SD_BUS_VTABLE_END,
  };

  sd_bus* bus_ = nullptr;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> locked_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<int> inhibitors_;
};

bool writerClosed(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char c;
  return ::read(fd, &c, 1) == 0;
}

TEST(LogindOverDBus, RequestsReachLogindAsItExpectsThem) {
  auto bus = PrivateBus::Start();
  ASSERT_TRUE(bus) << "dbus-daemon did not start";
  FakeLogin1 logind(bus->address());
  ASSERT_TRUE(logind.ok());
  LogindPower power(NewSdBusLogind(bus->address()));

  for (const auto& action : power.PowerActions()) {
    auto r = power.Power(action);
    EXPECT_TRUE(r) << action << ": " << (r ? "" : r.error().text);
  }
  EXPECT_THAT(logind.calls(), ElementsAre("GetSessionByPID self", "Session.Lock", "Suspend quiet",
                                          "Reboot quiet", "PowerOff quiet", "Session.Terminate"));

  auto st = power.LockStatus();
  EXPECT_FALSE(st.ScreenLocked);
  EXPECT_EQ(st.LoginUser, "carol");
  logind.setLocked(true);
  EXPECT_TRUE(power.LockStatus().ScreenLocked);

  ASSERT_TRUE(power.SetPreventSleep(true));
  ASSERT_TRUE(power.SetPreventSleep(true));
  int readEnd = logind.inhibitorReadEnd(0);
  ASSERT_GE(readEnd, 0);
  EXPECT_EQ(logind.inhibitorReadEnd(1), -1);  // one inhibitor for two calls
  EXPECT_FALSE(writerClosed(readEnd));
  ASSERT_TRUE(power.SetPreventSleep(false));
  EXPECT_TRUE(WaitUntil([&] { return writerClosed(readEnd); }, std::chrono::seconds(5)));
  auto calls = logind.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Inhibit sleep:idle block"), 1);
}

TEST(LogindOverDBus, ABusWithoutLogindAnswersErrors) {
  auto bus = PrivateBus::Start();
  ASSERT_TRUE(bus) << "dbus-daemon did not start";
  LogindPower power(NewSdBusLogind(bus->address()));
  auto r = power.Power("sleep");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text, HasSubstr("Suspend"));
  // Not started on demand: nobody owns the name, and the call says so.
  EXPECT_THAT(r.error().text, HasSubstr("NameHasNoOwner"));
  EXPECT_FALSE(power.SetPreventSleep(true));
  EXPECT_FALSE(power.LockStatus().ScreenLocked);
}

}  // namespace
}  // namespace corvane::testing
