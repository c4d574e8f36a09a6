// corvane-client: a command-line client of corvaned.
//
//   corvane-client [-pin CODE] [-config-dir DIR] HOST:PORT info|ping|state
//
// "info" prints the host's public description; "ping" and "state" connect
// (pairing with the code when the host asks for it, coming back as a trusted
// peer afterwards) and print the host's answer as JSON.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "auth/store.h"
#include "client/session.h"

using namespace corvane;

namespace {

int usage() {
  std::cerr << "usage: corvane-client [-pin CODE] [-config-dir DIR] HOST:PORT info|ping|state\n";
  return 2;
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
  if (args.size() - i != 2) return usage();
  if (!splitHostPort(args[i], opts.host, opts.port)) return usage();
  const std::string cmd = args[i + 1];
  opts.configDir = configDir.empty() ? auth::DefaultConfigDir() / "client" : configDir;

  if (cmd == "info") {
    auto body = client::HttpGet(opts.host, opts.port, "/api/v1/info");
    if (!body) {
      std::cerr << "corvane-client: " << body.error().text << "\n";
      return 1;
    }
    std::fputs(body->c_str(), stdout);
    return 0;
  }
  if (cmd != "ping" && cmd != "state") return usage();

  auto session = client::Session::Connect(opts);
  if (!session) {
    std::cerr << "corvane-client: " << session.error().text << "\n";
    return 1;
  }
  auto answer = cmd == "ping" ? (*session)->Request("ping", "p1", protocol::RawJson{"{\"t\":1}"})
                              : (*session)->Request("list_state", "s1", protocol::RawJson{});
  if (!answer) {
    std::cerr << "corvane-client: " << answer.error().text << "\n";
    return 1;
  }
  std::cout << (answer->payload.empty() ? std::string("null") : answer->payload.text) << "\n";
  return 0;
}
