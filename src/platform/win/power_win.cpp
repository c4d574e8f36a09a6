#include "platform/win/power_win.h"

#include <array>
#include <utility>

#include "util/text.h"

namespace corvane::platform::win {
namespace {

struct ActionCommand {
  std::string_view action;
  std::string_view program;
  std::array<std::string_view, 3> args;
};
constexpr auto kActions = std::to_array<ActionCommand>({
    {"lock", "rundll32.exe", {"user32.dll,LockWorkStation"}},
    {"sleep", "rundll32.exe", {"powrprof.dll,SetSuspendState", "0,1,0"}},
    {"restart", "shutdown.exe", {"/r", "/t", "0"}},
    {"shutdown", "shutdown.exe", {"/s", "/t", "0"}},
    {"logout", "shutdown.exe", {"/l"}},
});

}  // namespace

std::wstring CommandLine(const std::wstring& program, const std::vector<std::wstring>& args) {
  std::wstring line;
  auto append = [&](const std::wstring& arg) {
    if (!line.empty()) line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += arg;
      return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t ch : arg) {
      if (ch == L'\\') {
        ++backslashes;
        continue;
      }
      // Backslashes before a quote are doubled, and the quote escaped.
      line.append(ch == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
      backslashes = 0;
      line += ch;
    }
    // Before the closing quote too.
    line.append(backslashes * 2, L'\\');
    line += L'"';
  };
  append(program);
  for (const auto& a : args) append(a);
  return line;
}

std::optional<PowerCommand> PowerCommandFor(std::string_view action) {
  for (const auto& a : kActions) {
    if (a.action != action) continue;
    PowerCommand c{.program = std::string(a.program), .args = {}};
    for (auto arg : a.args) {
      if (!arg.empty()) c.args.emplace_back(arg);
    }
    return c;
  }
  return std::nullopt;
}

std::string CommandErrorText(const CommandOutcome& outcome) {
  std::string failure = outcome.failure.value_or("");
  const std::string_view out = util::TrimSpace(outcome.output);
  if (out.empty()) return failure;
  return failure + ": " + std::string(out);
}

WinPower::WinPower(std::unique_ptr<CommandRunner> runner, std::unique_ptr<StayAwake> awake)
    : runner_(std::move(runner)), awake_(std::move(awake)) {}

std::vector<std::string> WinPower::PowerActions() {
  std::vector<std::string> out;
  for (const auto& a : kActions) out.emplace_back(a.action);
  return out;
}

Result<> WinPower::Power(const std::string& action) {
  const auto cmd = PowerCommandFor(action);
  if (!cmd) return Fail(std::string(kUnknownPowerActionPrefix) + action);
  CommandOutcome outcome = runner_->Run(cmd->program, cmd->args);
  if (outcome.failure) return Fail(CommandErrorText(outcome));
  return {};
}

Result<> WinPower::SetPreventSleep(bool on) {
  awake_->Set(on);
  return {};
}

}  // namespace corvane::platform::win
