#include "commands.h"

#include <malloc.h>

#include <array>
#include <charconv>
#include <iostream>

#include "util/quote.h"

namespace corvane::cli {

int Info(const Context& ctx, std::span<const std::string> args);
int Ping(const Context& ctx, std::span<const std::string> args);
int State(const Context& ctx, std::span<const std::string> args);
int Windows(const Context& ctx, std::span<const std::string> args);
int Shot(const Context& ctx, std::span<const std::string> args);
int Term(const Context& ctx, std::span<const std::string> args);
int Terms(const Context& ctx, std::span<const std::string> args);
int Say(const Context& ctx, std::span<const std::string> args);
int Stream(const Context& ctx, std::span<const std::string> args);
int Clip(const Context& ctx, std::span<const std::string> args);
int Wake(const Context& ctx, std::span<const std::string> args);
int Discover(const Context& ctx, std::span<const std::string> args);
int Forward(const Context& ctx, std::span<const std::string> args);
int Ls(const Context& ctx, std::span<const std::string> args);
int Get(const Context& ctx, std::span<const std::string> args);
int Put(const Context& ctx, std::span<const std::string> args);

namespace {

// One line per command.
constexpr std::array kCommands = {
    Command{"info", "", &Info},
    Command{"ping", "", &Ping},
    Command{"state", "", &State},
    Command{"windows", "", &Windows},
    Command{"shot", "WINDOW_ID FILE.jpg [-width N]", &Shot},
    Command{"term", "[SESSION_ID | -new [-preset ID] [-- COMMAND ARGS...]]", &Term},
    Command{"terms", "", &Terms},
    Command{"say", "SESSION_ID TEXT...", &Say},
    Command{"stream", "WINDOW_ID [-frames N] [-out DIR] [-fps N] [-width N] [-quality N] [-fixed]",
            &Stream},
    Command{"ls", "[PATH]", &Ls},
    Command{"get", "PATH [LOCAL_FILE]", &Get},
    Command{"put", "LOCAL_FILE [-dir DIR] [-name NAME] [-paste WINDOW_ID]", &Put},
    Command{"forward", "LOCAL_PORT:REMOTE_PORT", &Forward},
    Command{"clip", "[-set TEXT]", &Clip},
    Command{"wake", "MAC [-broadcast ADDR]", &Wake},
    Command{"discover", "[-seconds N] [-count N]", &Discover, false},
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

std::string Printable(std::string_view s) {
  // Quotes and backslashes are printable (and in every Windows path): only
  // what Quote escapes besides them asks for the quoted form.
  std::string plain;
  for (char c : s) {
    if (c != '"' && c != '\\') plain += c;
  }
  if (!s.empty() && util::Quote(plain).size() == plain.size() + 2) return std::string(s);
  return util::Quote(s);
}

std::optional<std::uint32_t> ParseWindowID(std::string_view s) {
  int base = 10;
  if (s.starts_with("0x") || s.starts_with("0X")) s.remove_prefix(2), base = 16;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::int64_t> ParseInt(std::string_view s) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

void KeepPieceBuffers() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

}  // namespace corvane::cli
