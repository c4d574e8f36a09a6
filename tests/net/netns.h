// Two network namespaces of the test's own, joined by a veth pair, so that
// broadcasts have somewhere to go without ever leaving this machine:
//
//   namespace "a": lan0 192.168.77.1/24 (default route through lan0)
//   namespace "b": lan1 192.168.77.2/24 (default route through lan1)
//
// Names are unique per process and per pair; the destructor deletes both
// namespaces (with them the interfaces and anything bound in them). Code
// runs inside one on a thread of its own (In), or as a program under
// "ip netns exec" (Spawn). Needs root and iproute2; without them ok() is
// false and error() says why, and the tests fail with that text.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace corvane::net::testing {

inline constexpr char kAddrA[] = "192.168.77.1";
inline constexpr char kAddrB[] = "192.168.77.2";
inline constexpr char kBroadcastAB[] = "192.168.77.255";

// Runs a shell command; answers its exit status and what it printed.
inline int RunCommand(const std::string& cmd, std::string* out = nullptr) {
  std::string text;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[512];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int st = pclose(p);
  if (out) *out = text;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class NetNsPair {
 public:
  NetNsPair() {
    static std::atomic<int> counter{0};
    const std::string base = "cvnet" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    a_ = base + "a";
    b_ = base + "b";
    if (geteuid() != 0) {
      error_ = "network namespaces need root (the broadcast tests run only inside them)";
      return;
    }
    RemoveOrphans();
    const std::vector<std::string> steps = {
        "ip netns add " + a_,
        "ip netns add " + b_,
        "ip -n " + a_ + " link set lo up",
        "ip -n " + b_ + " link set lo up",
        "ip -n " + a_ + " link add lan0 type veth peer name lan1 netns " + b_,
        "ip -n " + a_ + " addr add " + kAddrA + "/24 brd + dev lan0",
        "ip -n " + b_ + " addr add " + kAddrB + "/24 brd + dev lan1",
        "ip -n " + a_ + " link set lan0 up",
        "ip -n " + b_ + " link set lan1 up",
        "ip -n " + a_ + " route add default dev lan0",
        "ip -n " + b_ + " route add default dev lan1",
    };
    for (const auto& s : steps) {
      std::string out;
      if (int rc = RunCommand(s, &out); rc != 0) {
        error_ = "could not make the test's network namespaces: `" + s + "` exited " +
                 std::to_string(rc) + ": " + out;
        return;
      }
    }
  }
  ~NetNsPair() {
    RunCommand("ip netns del " + a_);
    RunCommand("ip netns del " + b_);
  }
  NetNsPair(const NetNsPair&) = delete;
  NetNsPair& operator=(const NetNsPair&) = delete;

  // Namespaces of earlier test processes that died before their destructor
  // ran (a crash, a kill at a time-out).
  static void RemoveOrphans() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/run/netns", ec)) {
      const std::string name = e.path().filename().string();
      if (!name.starts_with("cvnet")) continue;
      const pid_t pid = static_cast<pid_t>(std::atoi(name.c_str() + 5));
      if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) RunCommand("ip netns del " + name);
    }
  }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& a() const { return a_; }
  const std::string& b() const { return b_; }

  // Runs `fn` on a thread that has entered namespace `ns`; sockets it opens
  // stay in that namespace. Answers false when entering failed.
  template <class F>
  bool In(const std::string& ns, F&& fn) const {
    bool entered = false;
    std::thread t([&] {
      int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      entered = setns(fd, CLONE_NEWNET) == 0;
      close(fd);
      if (entered) fn();
    });
    t.join();
    return entered;
  }

  // Starts `args` inside namespace `ns` with standard output on a pipe
  // (*outFd) and standard error into `errPath`; DISPLAY is not passed on.
  // Answers the pid of "ip netns exec", which execs the program itself.
  pid_t Spawn(const std::string& ns, std::vector<std::string> args, int* outFd,
              const std::string& errPath) const {
    std::vector<std::string> full = {"/usr/sbin/ip", "netns", "exec", ns};
    if (access(full[0].c_str(), X_OK) != 0) full[0] = "/sbin/ip";
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : full) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("DISPLAY=", 0) != 0) envs.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    *outFd = out[0];
    return pid;
  }

 private:
  std::string a_, b_, error_;
};

}  // namespace corvane::net::testing
