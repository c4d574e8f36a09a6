// An sshd of the benchmarks' own, the anchor for what OpenSSH does beside
// us (ssh -tt for terminals, ssh -L for forwarded ports): started on a free
// loopback port with a throwaway host key and authorized key and its own
// configuration file (never the machine's), stopped by its destructor.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "util/error.h"

namespace corvane::bench {

// A loopback port that nothing listened on a moment ago.
int FreeLoopbackPort();

class Sshd {
 public:
  // Answers once a connection runs a command.
  static Result<std::unique_ptr<Sshd>> Start();
  ~Sshd();
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;

  // ssh to this sshd as root with the throwaway key, running `command`
  // (with a terminal when `tty`).
  std::vector<std::string> sshArgs(const std::string& command, bool tty = true) const;
  // ssh to this sshd with `options` before the destination and no command
  // (for -N -L ...).
  std::vector<std::string> sshOptionsArgs(const std::vector<std::string>& options) const;
  std::string errPath() const { return (dir_.path() / "ssh.err").string(); }
  pid_t pid() const { return process_ ? process_->pid() : -1; }
  int port() const { return port_; }

 private:
  Sshd() = default;
  std::vector<std::string> commonArgs() const;
  TempDir dir_{"sshd"};
  std::unique_ptr<BackgroundProcess> process_;
  int port_ = 0;
  bool madeRunDir_ = false;
};

}  // namespace corvane::bench
