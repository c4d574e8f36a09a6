// Power actions of a Windows host, and keeping it awake.
//
// Each action runs one system program and waits for it: lock and sleep
// through rundll32, restart, shut down and log out through shutdown.exe.
// The programs are taken from the system folder by full path, never looked
// up in the working folder or PATH. What runs them is a CommandRunner: the
// real one starts the process, tests give one that records.
//
// Any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/power_controller.h"
#include "platform/win/sleep_win.h"

namespace corvane::platform::win {

inline constexpr std::string_view kUnknownPowerActionPrefix = "unknown power action ";

// What running a program gave: its standard output and error together, and
// the failure (not starting, or an exit status other than 0), if any.
struct CommandOutcome {
  std::string output;
  std::optional<std::string> failure;
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs `program` (a file name in the system folder) with `args` and
  // waits for it to end.
  virtual CommandOutcome Run(const std::string& program, const std::vector<std::string>& args) = 0;
};

// The real runner: CreateProcess of the program in the system folder, no
// window, standard input from the null device, standard output and error
// into one pipe that is read to its end; no other handle is inherited.
std::unique_ptr<CommandRunner> NewSystemCommandRunner();

// The command line of `program` and `args` as CommandLineToArgvW splits it
// back (each argument quoted where it must be).
std::wstring CommandLine(const std::wstring& program, const std::vector<std::wstring>& args);

// The program and arguments of an action; none for a name not in the list.
struct PowerCommand {
  std::string program;
  std::vector<std::string> args;
};
std::optional<PowerCommand> PowerCommandFor(std::string_view action);

// The error of a failed command: the failure, followed by ": " and the
// output when the output is not only white space.
std::string CommandErrorText(const CommandOutcome& outcome);

class WinPower final : public PowerController {
 public:
  WinPower(std::unique_ptr<CommandRunner> runner, std::unique_ptr<StayAwake> awake);

  // "lock", "sleep", "restart", "shutdown", "logout".
  std::vector<std::string> PowerActions() override;
  // Any other name (the match is exact) fails with kUnknownPowerActionPrefix
  // and the name, and nothing runs.
  Result<> Power(const std::string& action) override;
  // Never fails.
  Result<> SetPreventSleep(bool on) override;

 private:
  std::unique_ptr<CommandRunner> runner_;
  std::unique_ptr<StayAwake> awake_;
};

}  // namespace corvane::platform::win
