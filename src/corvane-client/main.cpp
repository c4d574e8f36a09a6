// corvane-client: a command-line client of corvaned.
//
//   corvane-client [-pin CODE] [-config-dir DIR] HOST:PORT COMMAND [ARGS...]
//
// Commands connect (pairing with the code when the host asks for it, coming
// back as a trusted peer afterwards); the table in commands.cpp lists them.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "auth/store.h"
#include "client/session.h"
#include "commands.h"

using namespace corvane;

namespace {

int usage() {
  std::cerr
      << "usage: corvane-client [-pin CODE] [-config-dir DIR] HOST:PORT COMMAND [ARGS...]\n"
         "       corvane-client COMMAND [ARGS...]   (commands that need no host)\ncommands:\n";
  for (const auto& c : cli::Commands())
    std::cerr << "  " << c.name << (c.usage.empty() ? "" : " ") << c.usage << "\n";
  return 2;
}

const cli::Command* findCommand(std::string_view name) {
  for (const auto& c : cli::Commands())
    if (c.name == name) return &c;
  return nullptr;
}

bool splitHostPort(const std::string& s, std::string& host, int& port) {
  auto colon = s.rfind(':');
  if (colon == std::string::npos || colon + 1 == s.size()) return false;
  host = s.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host.empty()) host = "127.0.0.1";
  try {
    std::size_t used = 0;
    port = std::stoi(s.substr(colon + 1), &used);
    return used == s.size() - colon - 1 && port > 0 && port < 65536;
  } catch (...) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  client::Options opts;
  std::filesystem::path configDir;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    std::string a = args[i];
    if (a.size() < 2 || a[0] != '-') break;
    std::string name = a.substr(a[1] == '-' ? 2 : 1);
    std::string value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    } else if (name == "pin" || name == "config-dir") {
      if (++i >= args.size()) return usage();
      value = args[i];
    }
    if (name == "pin") {
      opts.pin = value;
    } else if (name == "config-dir") {
      configDir = value;
    } else {
      return usage();
    }
  }
  cli::Context ctx;
  ctx.opts = opts;
  ctx.opts.configDir = configDir.empty() ? auth::DefaultConfigDir() / "client" : configDir;
  if (i < args.size() && findCommand(args[i]) == nullptr) {
    if (!splitHostPort(args[i], ctx.opts.host, ctx.opts.port)) return usage();
    ctx.hasHost = true;
    ++i;
  }
  if (i >= args.size()) return usage();
  const cli::Command* cmd = findCommand(args[i]);
  if (cmd == nullptr || (cmd->needsHost && !ctx.hasHost)) return usage();
  std::span<const std::string> rest(args.data() + i + 1, args.size() - i - 1);
  int rc = cmd->run(ctx, rest);
  return rc == 2 ? usage() : rc;
}
