// corvaned: the host service. Parses the command line, starts the server,
// prints the banner and runs until an interrupt or termination signal.
#include <fmt/format.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stop_token>

#include "auth/store.h"
#include "corvaned/fixed_pin.h"
#include "corvaned/flags.h"
#include "host/server.h"
#include "platform/os/os.h"
#include "platform/provider.h"
#include "util/atomic_file.h"
#include "util/log.h"

using namespace corvane;

namespace {

void printBanner(host::Server& srv, bool fixedPin) {
  auto info = srv.HostInfo();
  const std::string eq(58, '=');
  std::string out;
  out += eq + "\n";
  out += fmt::format("  corvaned Host Service ({}/{})\n", info.os, info.arch);
  out += eq + "\n";
  out += fmt::format("  Host Name     : {} (ID: {})\n", info.hostname, info.host_id);
  out += "  Who gets in   : devices on this computer's Tailscale account\n";
  if (fixedPin) out += "                  and devices with the fixed pairing code (-pin)\n";
  out += fmt::format("  Listen Port   : {}\n", srv.Port());
  if (!info.addresses.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < info.addresses.size(); ++i) {
      if (i) joined += ", ";
      joined += info.addresses[i];
    }
    out += fmt::format("  Reachable IPs : {}\n", joined);
  }
  out += fmt::format("  GUI Streaming : {} (ScreenRecording={}, Accessibility={})\n", info.has_gui,
                     info.screen_recording_granted, info.accessibility_granted);
  out += "  Headless CLI  : Ready (persistent PTY pool active)\n";
  out += eq + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // The banner and the log are the same bytes on every system.
  platform::os::UseBinaryStdio();
  // Taken first and whatever the flags say, so no terminal started later
  // inherits the code.
  std::optional<std::string> envPin = corvaned::TakeEnv(corvaned::kPinEnv);
  auto parsed = corvaned::ParseFlags(argc, argv, std::cerr);
  if (parsed.outcome != corvaned::ParseOutcome::kRun) return parsed.exit_status;
  const auto& opt = parsed.options;
  auto pin = corvaned::ResolveFixedPin(opt, std::move(envPin));
  if (!pin) {
    // Exit 1 like the other start failures (an unreadable -wireguard file
    // too): the command line itself was well formed.
    util::Logf("failed to initialize corvaned: {}", pin.error().text);
    return 1;
  }

  host::Config cfg;
  cfg.ListenAddr = opt.listen;
  cfg.Port = static_cast<int>(opt.port);
  cfg.ConfigDir = opt.config_dir;
  cfg.FixedPIN = *pin;
  cfg.ICEServers = corvaned::SplitICEURLs(opt.stun);
  cfg.Advertise = !opt.no_advertise;
  if (opt.port < 0 || opt.port > 65535) {
    util::Logf("failed to initialize corvaned: invalid port {}", opt.port);
    return 1;
  }

  // Every connection holds a descriptor: the common soft limit of 1024 would
  // let a flood of connections keep the owner out long before memory runs out.
  (void)platform::os::RaiseFileLimit();

  host::ServerSeams seams;
  seams.lanBeacons = true;
  auto srv = host::Server::NewServer(cfg, seams);
  if (!srv) {
    util::Logf("failed to initialize corvaned: {}", srv.error().text);
    return 1;
  }
  auto& server = **srv;
  server.setClipboardOff(!opt.clipboard);
  if (opt.request_permissions) server.provider().RequestPermissions();

  // The signal watch: interrupt (Ctrl+C) and termination end the run.
  boost::asio::io_context sigIoc;
  boost::asio::signal_set signals(sigIoc, SIGINT, SIGTERM);
  std::stop_source stop;
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (!ec) stop.request_stop();
  });

  if (auto r = server.Start(stop.get_token()); !r) {
    util::Logf("failed to start corvaned: {}", r.error().text);
    return 1;
  }

  if (opt.tailnet) {
    util::LogLine(
        "tailnet: the built-in tailnet node is not part of this build; -tailnet has no effect");
  }

  // WireGuard: a named file must be readable; the default one is optional.
  const std::filesystem::path& dir = server.store().Dir();
  std::filesystem::path wgPath =
      opt.wireguard.empty() ? dir / "wireguard.conf" : std::filesystem::path(opt.wireguard);
  auto wgText = util::ReadFile(wgPath);
  if (wgText) {
    util::LogLine("wireguard: the WireGuard node is not part of this build; " + wgPath.string() +
                  " is not used");
  } else if (!opt.wireguard.empty()) {
    util::Logf("wireguard: {}", wgText.error().text);
    return 1;
  }

  printBanner(server, !pin->empty());

  sigIoc.run();  // returns once a signal arrived
  std::fputs("\nShutting down corvaned...\n", stdout);
  std::fflush(stdout);
  signals.cancel();
  server.WaitShutdown();
  return 0;
}
