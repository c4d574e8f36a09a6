#include "commands.h"

#include <array>
#include <iostream>

namespace corvane::cli {

int Info(const Context& ctx, std::span<const std::string> args);
int Ping(const Context& ctx, std::span<const std::string> args);
int State(const Context& ctx, std::span<const std::string> args);

namespace {

// One line per command.
constexpr std::array kCommands = {
    Command{"info", "", &Info},
    Command{"ping", "", &Ping},
    Command{"state", "", &State},
};

}  // namespace

std::span<const Command> Commands() { return kCommands; }

std::unique_ptr<client::Session> ConnectOrReport(const Context& ctx) {
  auto session = client::Session::Connect(ctx.opts);
  if (!session) {
    Fail(session.error().text);
    return nullptr;
  }
  return std::move(*session);
}

int Fail(std::string_view text) {
  std::cerr << "corvane-client: " << text << "\n";
  return 1;
}

}  // namespace corvane::cli
