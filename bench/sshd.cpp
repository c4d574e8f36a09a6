#include "sshd.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace corvane::bench {

int FreeLoopbackPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

Result<std::unique_ptr<Sshd>> Sshd::Start() {
  std::unique_ptr<Sshd> s(new Sshd());
  const auto& d = s->dir_.path();
  for (const char* k : {"host_key", "user_key"}) {
    auto r = RunProcess({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (d / k).string()},
                        std::chrono::seconds(20));
    if (!r || r->exitCode != 0) return Fail("ssh-keygen failed");
  }
  std::filesystem::copy_file(d / "user_key.pub", d / "authorized_keys");
  s->port_ = FreeLoopbackPort();
  std::ofstream(d / "sshd_config") << "ListenAddress 127.0.0.1\n"
                                   << "Port " << s->port_ << "\n"
                                   << "HostKey " << (d / "host_key").string() << "\n"
                                   << "AuthorizedKeysFile " << (d / "authorized_keys").string()
                                   << "\nPidFile " << (d / "sshd.pid").string() << "\n"
                                   << "StrictModes no\nUsePAM no\nPermitRootLogin yes\n"
                                   << "PasswordAuthentication no\n"
                                   << "KbdInteractiveAuthentication no\n"
                                   << "AllowTcpForwarding yes\n";
  // sshd insists on its privilege separation folder, a runtime folder
  // that an installed sshd makes at boot; made only when missing.
  if (geteuid() == 0 && !std::filesystem::exists("/run/sshd")) {
    std::filesystem::create_directory("/run/sshd");
    s->madeRunDir_ = true;
  }
  auto p = BackgroundProcess::Start(
      {"/usr/sbin/sshd", "-D", "-e", "-f", (d / "sshd_config").string()}, d / "sshd.log");
  if (!p) return std::unexpected(p.error());
  s->process_ = std::move(*p);
  for (int i = 0; i < 100; ++i) {
    auto r = RunProcess(s->sshArgs("true", false), std::chrono::seconds(10));
    if (r && r->exitCode == 0) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return Fail("sshd did not come up (see " + (d / "sshd.log").string() + ")");
}

Sshd::~Sshd() {
  if (process_) process_->Stop(std::chrono::seconds(2));
  if (madeRunDir_) std::filesystem::remove("/run/sshd");
}

std::vector<std::string> Sshd::commonArgs() const {
  std::vector<std::string> a;
  for (const char* o :
       {"-F", "/dev/null", "-o", "IdentitiesOnly=yes", "-o", "UserKnownHostsFile=/dev/null", "-o",
        "StrictHostKeyChecking=no", "-o", "BatchMode=yes", "-o", "LogLevel=ERROR"})
    a.push_back(o);
  a.insert(a.end(), {"-i", (dir_.path() / "user_key").string(), "-p", std::to_string(port_)});
  return a;
}

std::vector<std::string> Sshd::sshArgs(const std::string& command, bool tty) const {
  std::vector<std::string> a = {"/usr/bin/ssh"};
  if (tty) a.push_back("-tt");
  for (auto& o : commonArgs()) a.push_back(std::move(o));
  a.insert(a.end(), {"root@127.0.0.1", command});
  return a;
}

std::vector<std::string> Sshd::sshOptionsArgs(const std::vector<std::string>& options) const {
  std::vector<std::string> a = {"/usr/bin/ssh"};
  for (auto& o : commonArgs()) a.push_back(std::move(o));
  a.insert(a.end(), options.begin(), options.end());
  a.push_back("root@127.0.0.1");
  return a;
}

}  // namespace corvane::bench
