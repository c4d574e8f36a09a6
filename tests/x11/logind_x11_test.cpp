// LogindPower against a fake logind runner (no test ever reaches a real
// logind), and the real sd-bus runner where there is no bus to reach.
#include "platform/x11/logind_x11.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::platform::x11 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Records every request as one line and answers what the test sets. Each
// inhibitor is the write end of a pipe whose read end the test keeps, so
// that the test sees exactly when LogindPower closes it.
struct FakeLogind final : LogindRunner {
  struct Shared {
    std::vector<std::string> calls;
    std::optional<std::string> failSession;  // SessionPath fails with this
    std::map<std::string, std::string> failMethod;
    std::optional<bool> lockedHint = false;  // nullopt: the read fails
    std::string user = "alice";
    std::vector<int> inhibitReadEnds;
    ~Shared() {
      for (int fd : inhibitReadEnds) ::close(fd);
    }
  };
  explicit FakeLogind(std::shared_ptr<Shared> s) : s(std::move(s)) {}
  std::shared_ptr<Shared> s;

  Result<> failureOf(const std::string& method) {
    if (auto it = s->failMethod.find(method); it != s->failMethod.end()) return Fail(it->second);
    return {};
  }
  Result<std::string> SessionPath() override {
    s->calls.push_back("SessionPath");
    if (s->failSession) return Fail(*s->failSession);
    return std::string("/org/freedesktop/login1/session/_32");
  }
  Result<bool> LockedHint(const std::string& path) override {
    s->calls.push_back("LockedHint " + path);
    if (!s->lockedHint) return Fail("no LockedHint");
    return *s->lockedHint;
  }
  Result<std::string> SessionUser(const std::string& path) override {
    s->calls.push_back("Name " + path);
    if (s->user.empty()) return Fail("no Name");
    return s->user;
  }
  Result<> CallSession(const std::string& path, std::string_view method) override {
    s->calls.push_back("Session." + std::string(method) + " " + path);
    return failureOf(std::string(method));
  }
  Result<> CallManager(std::string_view method, bool interactive) override {
    s->calls.push_back("Manager." + std::string(method) + (interactive ? " true" : " false"));
    return failureOf(std::string(method));
  }
  Result<int> Inhibit(std::string_view what, std::string_view who, std::string_view why,
                      std::string_view mode) override {
    s->calls.push_back("Inhibit " + std::string(what) + " " + std::string(mode));
    EXPECT_FALSE(who.empty());
    EXPECT_FALSE(why.empty());
    if (auto f = failureOf("Inhibit"); !f) return std::unexpected(f.error());
    int fds[2];
    if (::pipe(fds) != 0) return Fail("pipe");
    s->inhibitReadEnds.push_back(fds[0]);
    return fds[1];
  }
};

// Whether the writer of the pipe whose read end is `fd` has closed it.
bool writerClosed(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char c;
  return ::read(fd, &c, 1) == 0;
}

struct LogindTest : ::testing::Test {
  std::shared_ptr<FakeLogind::Shared> s = std::make_shared<FakeLogind::Shared>();
  LogindPower power{std::make_unique<FakeLogind>(s)};
};

constexpr const char* kSession = "/org/freedesktop/login1/session/_32";

TEST_F(LogindTest, OffersTheFiveActionsInTheirOrder) {
  EXPECT_THAT(power.PowerActions(), ElementsAre("lock", "sleep", "restart", "shutdown", "logout"));
}

TEST_F(LogindTest, EachActionIsItsLogindRequestNeverInteractive) {
  struct Case {
    std::string action;
    std::string call;
  } cases[] = {
      {"lock", std::string("Session.Lock ") + kSession},
      {"sleep", "Manager.Suspend false"},
      {"restart", "Manager.Reboot false"},
      {"shutdown", "Manager.PowerOff false"},
      {"logout", std::string("Session.Terminate ") + kSession},
  };
  for (const auto& c : cases) {
    s->calls.clear();
    auto r = power.Power(c.action);
    ASSERT_TRUE(r) << c.action << ": " << r.error().text;
    ASSERT_FALSE(s->calls.empty()) << c.action;
    EXPECT_EQ(s->calls.back(), c.call) << c.action;
  }
}

TEST_F(LogindTest, TheSessionIsLookedUpOnceAndKept) {
  ASSERT_TRUE(power.Power("lock"));
  ASSERT_TRUE(power.Power("logout"));
  (void)power.LockStatus();
  EXPECT_EQ(std::count(s->calls.begin(), s->calls.end(), "SessionPath"), 1);
}

TEST_F(LogindTest, UnknownAndOtherCaseActionsRunNothing) {
  for (std::string action : {"hibernate", "Lock", "SLEEP", "", "lock ", " lock", "reboot"}) {
    auto r = power.Power(action);
    ASSERT_FALSE(r) << "'" << action << "'";
    EXPECT_EQ(r.error().text, std::string(kUnknownPowerActionPrefix) + action);
  }
  EXPECT_TRUE(s->calls.empty());
}

TEST_F(LogindTest, RefusalsAndMissingSessionsAreTheActionsErrors) {
  s->failMethod["Suspend"] = "logind Suspend: org.freedesktop.DBus.Error.AccessDenied: no";
  auto sleep = power.Power("sleep");
  ASSERT_FALSE(sleep);
  EXPECT_THAT(sleep.error().text, HasSubstr("AccessDenied"));

  s->failSession = "logind has no session for this process: none";
  auto lock = power.Power("lock");
  ASSERT_FALSE(lock);
  EXPECT_THAT(lock.error().text, HasSubstr("no session"));
  // Without a session nothing was asked of it.
  EXPECT_EQ(std::count_if(s->calls.begin(), s->calls.end(),
                          [](const std::string& c) { return c.starts_with("Session."); }),
            0);
  // A session found later is used.
  s->failSession.reset();
  EXPECT_TRUE(power.Power("lock"));
}

TEST_F(LogindTest, PreventingSleepHoldsOneInhibitorUntilTurnedOff) {
  ASSERT_TRUE(power.SetPreventSleep(true));
  ASSERT_TRUE(power.SetPreventSleep(true));
  EXPECT_THAT(s->calls, ElementsAre("Inhibit sleep:idle block"));
  ASSERT_EQ(s->inhibitReadEnds.size(), 1u);
  EXPECT_TRUE(power.PreventingSleep());
  EXPECT_FALSE(writerClosed(s->inhibitReadEnds[0]));

  ASSERT_TRUE(power.SetPreventSleep(false));
  EXPECT_FALSE(power.PreventingSleep());
  EXPECT_TRUE(writerClosed(s->inhibitReadEnds[0]));
  EXPECT_TRUE(power.SetPreventSleep(false));  // nothing held: nothing to do

  ASSERT_TRUE(power.SetPreventSleep(true));
  ASSERT_EQ(s->inhibitReadEnds.size(), 2u);
  EXPECT_FALSE(writerClosed(s->inhibitReadEnds[1]));
}

TEST_F(LogindTest, AnInhibitorStillHeldIsClosedWithThePowerController) {
  auto shared = std::make_shared<FakeLogind::Shared>();
  {
    LogindPower p(std::make_unique<FakeLogind>(shared));
    ASSERT_TRUE(p.SetPreventSleep(true));
  }
  ASSERT_EQ(shared->inhibitReadEnds.size(), 1u);
  EXPECT_TRUE(writerClosed(shared->inhibitReadEnds[0]));
}

TEST_F(LogindTest, AFailedInhibitHoldsNothingAndTheNextCallTriesAgain) {
  s->failMethod["Inhibit"] = "logind is not available: no system bus";
  auto r = power.SetPreventSleep(true);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text, HasSubstr("not available"));
  EXPECT_FALSE(power.PreventingSleep());
  s->failMethod.clear();
  ASSERT_TRUE(power.SetPreventSleep(true));
  EXPECT_TRUE(power.PreventingSleep());
  EXPECT_EQ(std::count(s->calls.begin(), s->calls.end(), "Inhibit sleep:idle block"), 2);
}

TEST_F(LogindTest, LockStatusFollowsLockedHintAndNeverOffersUnlock) {
  struct Case {
    std::optional<bool> hint;
    std::string user;
    bool wantLocked;
  } cases[] = {
      {true, "alice", true},
      {false, "alice", false},
      {std::nullopt, "alice", false},  // unreadable: not locked
  };
  for (const auto& c : cases) {
    s->lockedHint = c.hint;
    s->user = c.user;
    auto st = power.LockStatus();
    EXPECT_EQ(st.ScreenLocked, c.wantLocked);
    EXPECT_FALSE(st.CanUnlock);
    EXPECT_EQ(st.LoginUser, "alice");
  }
  auto u = power.UnlockScreen("secret", false);
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().text, kLogindCannotUnlockText);
  EXPECT_THAT(u.error().text, ::testing::Not(HasSubstr("secret")));
}

TEST_F(LogindTest, WithoutASessionTheUserComesFromTheEnvironment) {
  s->failSession = "no session";
  const char* env = std::getenv("USER");
  auto st = power.LockStatus();
  EXPECT_FALSE(st.ScreenLocked);
  EXPECT_EQ(st.LoginUser, env ? env : "");
}

// The real runner where no bus answers: a bus address that names a socket
// nobody listens on, so that nothing can reach a real logind.
TEST(SdBusLogindTest, WithoutABusEveryActionFailsAndTheScreenReadsUnlocked) {
  char dir[] = "/tmp/corvane-nobus-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string address = std::string("unix:path=") + dir + "/none";
  LogindPower power(NewSdBusLogind(address));
  for (const auto& action : power.PowerActions()) {
    auto r = power.Power(action);
    ASSERT_FALSE(r) << action;
    EXPECT_THAT(r.error().text, HasSubstr("logind")) << action;
  }
  auto sleep = power.SetPreventSleep(true);
  ASSERT_FALSE(sleep);
  EXPECT_THAT(sleep.error().text, StartsWith("logind is not available"));
  EXPECT_FALSE(power.PreventingSleep());
  EXPECT_TRUE(power.SetPreventSleep(false));
  auto st = power.LockStatus();
  EXPECT_FALSE(st.ScreenLocked);
  EXPECT_FALSE(st.CanUnlock);
  ::rmdir(dir);
}

}  // namespace
}  // namespace corvane::platform::x11
