// Power actions (through a runner that records: no test runs a real one),
// the real runner on harmless commands, and sleep prevention.
#include "platform/win/power_win.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <mutex>
#include <thread>

#include "platform/win/sleep_win.h"

namespace corvane::platform::win {
namespace {

struct Ran {
  std::string program;
  std::vector<std::string> args;
  bool operator==(const Ran&) const = default;
};

class RecordingRunner final : public CommandRunner {
 public:
  RecordingRunner(std::vector<Ran>* ran, CommandOutcome answer)
      : ran_(ran), answer_(std::move(answer)) {}
  CommandOutcome Run(const std::string& program, const std::vector<std::string>& args) override {
    ran_->push_back({program, args});
    return answer_;
  }

 private:
  std::vector<Ran>* ran_;
  CommandOutcome answer_;
};

std::unique_ptr<StayAwake> quietAwake() {
  return std::make_unique<StayAwake>([](std::uint32_t) { return 1u; });
}

TEST(WinPower, ActionsRunTheirCommands) {
  std::vector<Ran> ran;
  WinPower power(std::make_unique<RecordingRunner>(&ran, CommandOutcome{}), quietAwake());
  EXPECT_EQ(power.PowerActions(),
            (std::vector<std::string>{"lock", "sleep", "restart", "shutdown", "logout"}));
  for (const auto& a : power.PowerActions()) ASSERT_TRUE(power.Power(a)) << a;
  EXPECT_EQ(ran, (std::vector<Ran>{
                     {"rundll32.exe", {"user32.dll,LockWorkStation"}},
                     {"rundll32.exe", {"powrprof.dll,SetSuspendState", "0,1,0"}},
                     {"shutdown.exe", {"/r", "/t", "0"}},
                     {"shutdown.exe", {"/s", "/t", "0"}},
                     {"shutdown.exe", {"/l"}},
                 }));
}

TEST(WinPower, OtherNamesRunNothing) {
  for (std::string name : {"hibernate", "Lock", "SHUTDOWN", " lock", "", "lock\n"}) {
    std::vector<Ran> ran;
    WinPower power(std::make_unique<RecordingRunner>(&ran, CommandOutcome{}), quietAwake());
    auto r = power.Power(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().text, "unknown power action " + name);
    EXPECT_TRUE(ran.empty()) << name;
  }
}

TEST(WinPower, FailureTexts) {
  struct Case {
    CommandOutcome outcome;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{.output = "  Access is denied.\r\n", .failure = "exit status 5"},
       "exit status 5: Access is denied."},
      {{.output = " \r\n\t", .failure = "exit status 1"}, "exit status 1"},
      {{.output = "", .failure = "C:\\windows\\system32\\x.exe: not found"},
       "C:\\windows\\system32\\x.exe: not found"},
  };
  for (const auto& c : cases) {
    std::vector<Ran> ran;
    WinPower power(std::make_unique<RecordingRunner>(&ran, c.outcome), quietAwake());
    auto r = power.Power("sleep");
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().text, c.want);
  }
  // Output without a failure is success.
  std::vector<Ran> ran;
  WinPower power(std::make_unique<RecordingRunner>(&ran, CommandOutcome{.output = "ok\r\n"}),
                 quietAwake());
  EXPECT_TRUE(power.Power("lock"));
}

std::vector<std::wstring> split(const std::wstring& line) {
  int n = 0;
  wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &n);
  std::vector<std::wstring> out(argv, argv + n);
  ::LocalFree(argv);
  return out;
}

TEST(WinPowerRunner, CommandLinesSplitBackIntoTheirArguments) {
  const std::vector<std::vector<std::wstring>> cases = {
      {L"user32.dll,LockWorkStation"},
      {L"/r", L"/t", L"0"},
      {L"with space", L"tab\there", L""},
      {L"quote\"inside", L"trailing\\", L"back\\\\\"slash", L"C:\\dir with space\\"},
  };
  const std::wstring program = L"C:\\Windows\\System32\\shutdown.exe";
  for (const auto& args : cases) {
    std::vector<std::wstring> want{program};
    want.insert(want.end(), args.begin(), args.end());
    EXPECT_EQ(split(CommandLine(program, args)), want);
  }
  EXPECT_EQ(CommandLine(program, {L"/t", L"0"}), program + L" /t 0");
}

// The real runner on cmd.exe (harmless; it also lives in the system folder).
TEST(WinPowerRunner, CollectsOutputAndExitStatus) {
  auto runner = NewSystemCommandRunner();
  auto ok = runner->Run("cmd.exe", {"/c", "echo out-text"});
  EXPECT_FALSE(ok.failure) << *ok.failure;
  EXPECT_THAT(ok.output, ::testing::HasSubstr("out-text"));

  auto failed = runner->Run("cmd.exe", {"/c", "echo to-out& echo to-err 1>&2& exit 3"});
  ASSERT_TRUE(failed.failure);
  EXPECT_EQ(*failed.failure, "exit status 3");
  EXPECT_THAT(failed.output, ::testing::HasSubstr("to-out"));
  EXPECT_THAT(failed.output, ::testing::HasSubstr("to-err"));

  auto missing = runner->Run("corvane-no-such-program.exe", {});
  ASSERT_TRUE(missing.failure);
  EXPECT_THAT(*missing.failure, ::testing::HasSubstr("corvane-no-such-program.exe: "));
}

// The execution state calls with the thread that made each.
struct StateCalls {
  std::mutex mu;
  std::vector<std::pair<std::uint32_t, std::thread::id>> calls;
  ExecutionStateFn fn() {
    return [this](std::uint32_t flags) {
      std::lock_guard lock(mu);
      calls.emplace_back(flags, std::this_thread::get_id());
      return 1u;
    };
  }
  std::vector<std::pair<std::uint32_t, std::thread::id>> get() {
    std::lock_guard lock(mu);
    return calls;
  }
};

TEST(WinSleep, OneHolderOnOneThread) {
  StateCalls s;
  StayAwake awake(s.fn());
  awake.Set(true);
  awake.Set(true);
  EXPECT_TRUE(awake.Holding());
  auto held = s.get();
  ASSERT_EQ(held.size(), 1u) << "turning on twice started two holders";
  EXPECT_EQ(held[0].first, kEsContinuous | kEsSystemRequired | kEsDisplayRequired);
  EXPECT_NE(held[0].second, std::this_thread::get_id());
  awake.Set(false);
  awake.Set(false);
  EXPECT_FALSE(awake.Holding());
  auto all = s.get();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].first, kEsContinuous);
  EXPECT_EQ(all[1].second, held[0].second) << "released on another thread than it was held";
  // On again: a new holder.
  awake.Set(true);
  EXPECT_EQ(s.get().size(), 3u);
}

TEST(WinSleep, DestroyingReleases) {
  StateCalls s;
  {
    StayAwake awake(s.fn());
    awake.Set(true);
  }
  auto all = s.get();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all.back().first, kEsContinuous);
}

TEST(WinSleep, PowerControllerNeverFailsAndTheSystemCallAnswers) {
  std::vector<Ran> ran;
  WinPower power(std::make_unique<RecordingRunner>(&ran, CommandOutcome{}),
                 std::make_unique<StayAwake>(SystemExecutionState()));
  EXPECT_TRUE(power.SetPreventSleep(true));
  EXPECT_TRUE(power.SetPreventSleep(true));
  EXPECT_TRUE(power.SetPreventSleep(false));
  // The system's own function answers (its previous state is never 0).
  EXPECT_NE(SystemExecutionState()(kEsContinuous), 0u) << "SetThreadExecutionState failed";
  EXPECT_TRUE(ran.empty());
}

}  // namespace
}  // namespace corvane::platform::win
