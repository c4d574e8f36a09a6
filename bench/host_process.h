// The servers the load benchmarks talk to, each as its own process on
// loopback: the real corvaned (started as a user would, with a private
// configuration directory and a fixed pairing code) and the bare Beast
// WebSocket echo server that anchors it (this binary run again with
// --serve-ws-echo). Both are stopped by their destructors.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "client/session.h"
#include "util/error.h"

namespace corvane::bench {

class HostProcess {
 public:
  // corvaned -listen 127.0.0.1:0 -no-advertise -tailnet=false -stun= -pin
  // CODE -config-dir <fresh>; answers once the banner shows the port.
  static Result<std::unique_ptr<HostProcess>> Start();
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return process_->pid(); }
  bool Running() { return process_->Running(); }
  // Options for client device number `device` (its own identity, kept in
  // this host's temporary folder), carrying the pairing code: the first
  // connection of a device pairs, later ones come back as a trusted peer.
  client::Options ClientOptions(int device) const;

 private:
  HostProcess() = default;
  TempDir dir_{"corvaned"};
  std::unique_ptr<BackgroundProcess> process_;
  int port_ = 0;
};

// The echo server's entry point for --serve-ws-echo=THREADS: prints
// "ws echo port N" and serves until terminated.
int ServeWsEcho(int threads);

class EchoProcess {
 public:
  static Result<std::unique_ptr<EchoProcess>> Start(int threads);
  int port() const { return port_; }
  pid_t pid() const { return process_->pid(); }

 private:
  EchoProcess() = default;
  TempDir dir_{"ws-echo"};
  std::unique_ptr<BackgroundProcess> process_;
  int port_ = 0;
};

// The host's default number of I/O threads on this machine, which the echo
// anchor runs as well so that neither side has more cores to serve with.
int HostIoThreads();

// Connects `n` client devices (numbers first .. first+n-1), `parallel` at a
// time. Fails with the first device that did not get in.
Result<std::vector<std::unique_ptr<client::Session>>> ConnectDevices(const HostProcess& host,
                                                                     int first, int n,
                                                                     int parallel);

}  // namespace corvane::bench
