// The commands of corvane-client. Each command lives in a file of its own
// (cmd_<name>.cpp) and has one line in the table of commands.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "client/session.h"

namespace corvane::cli {

struct Context {
  // Where to connect and which device to be; Options::configDir is set.
  client::Options opts;
  // Whether HOST:PORT was given (commands such as "discover" need none).
  bool hasHost = false;
};

// Runs one command with the arguments after its name; answers the process's
// exit status (2 for bad usage, after printing it).
using CommandFn = int (*)(const Context& ctx, std::span<const std::string> args);

struct Command {
  std::string_view name;
  std::string_view usage;  // the arguments, for the usage text
  CommandFn run;
  bool needsHost = true;
};

std::span<const Command> Commands();

// Connects as ctx says; prints the failure and answers null on error.
std::unique_ptr<client::Session> ConnectOrReport(const Context& ctx);
// Prints "corvane-client: TEXT" to standard error; answers 1.
int Fail(std::string_view text);
// Text from the host or the network as it is when it holds no control
// character, invalid UTF-8 or other character Go's %q escapes (quotes and
// backslashes aside), else quoted as %q does, so that no name can steer the
// terminal or start a line of its own.
std::string Printable(std::string_view s);
// A window id in decimal or, after 0x, in hexadecimal; null if it is neither.
std::optional<std::uint32_t> ParseWindowID(std::string_view s);
// A whole decimal integer (an optional minus sign, digits); null otherwise.
std::optional<std::int64_t> ParseInt(std::string_view s);
// For commands that move a file in pieces of 512 KiB: every piece is a
// message of about 700 KB, which glibc would map fresh and unmap on release,
// so each piece paid for its pages again (more than a third of the
// transfer's time). After this call freed blocks are kept and reused.
void KeepPieceBuffers();

}  // namespace corvane::cli
