// The terminals' programs end with corvaned: SIGTERM to the service ends
// every session's process, including the job a shell runs, and nothing of
// the service reaches them.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "client/session.h"
#include "e2e/device_options.h"
#include "e2e/host_process.h"
#include "protocol/json.h"
#include "protocol/message_types.h"
#include "protocol/messages.h"

namespace corvane {
namespace {

using testing::FreshDir;
using testing::HostProcess;
namespace msg = protocol::msg;

constexpr const char* kPin = "AB2C3D4E";
constexpr auto kPatience = std::chrono::seconds(15);

// Whether process `pid` (not a child of the test) ends within `limit`.
bool endsWithin(pid_t pid, std::chrono::milliseconds limit) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  const int r = ::poll(&p, 1, static_cast<int>(limit.count()));
  ::close(fd);
  return r == 1;
}

// The output of terminal sessions on `s` until it holds `marker` followed
// by a number, a colon, a word and a colon; the number (or -1) and the word.
// `onReply` runs when the answer to request `rid` arrives.
std::pair<pid_t, std::string> pidAfter(client::Session& s, const std::string& marker,
                                       const std::string& rid,
                                       const std::function<void()>& onReply) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    for (auto at = out.find(marker); at != std::string::npos; at = out.find(marker, at + 1)) {
      const auto colon = out.find(':', at + marker.size());
      const std::string digits = out.substr(at + marker.size(), colon - at - marker.size());
      const auto end2 = colon == std::string::npos ? colon : out.find(':', colon + 1);
      if (end2 != std::string::npos && !digits.empty() &&
          digits.find_first_not_of("0123456789") == std::string::npos) {
        return {static_cast<pid_t>(std::stol(digits)), out.substr(colon + 1, end2 - colon - 1)};
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {-1, ""};
    auto r = s.ReadOrFds({}, left);
    if (!r || !r->message || !r->message->text) continue;
    auto env = protocol::DecodeEnvelope(r->message->data);
    if (env && env->request_id == rid) onReply();
    if (!env || env->type != msg::kTermOutput) continue;
    if (auto p = protocol::FromJson<protocol::TermDataPayload>(env->payload.text)) {
      out.append(p->data.begin(), p->data.end());
    }
  }
}

TEST(PtyShutdownE2E, StoppingTheServiceEndsEveryTerminalProgram) {
  const auto hostDir = FreshDir("pty-shutdown-host");
  const auto devDir = FreshDir("pty-shutdown-dev");
  // The pairing code from the environment, which the service removes from
  // its own before any terminal starts.
  ::setenv("CORVANE_PIN", kPin, 1);
  HostProcess host(hostDir);
  ::unsetenv("CORVANE_PIN");
  ASSERT_GT(host.port(), 0) << host.banner_failure();
  auto s = client::Session::Connect(testing::DeviceOptions(host.port(), devDir, kPin));
  ASSERT_TRUE(s) << s.error().text;

  // A program of its own, and a shell's foreground job (in a process group
  // of its own); each tells its process id (the sleep it becomes keeps it)
  // and whether it inherited the service's pairing code. Both ignore the
  // terminal's hang-up, so only a kill ends them.
  struct Case {
    std::string command;
    std::vector<std::string> args;
    std::string typed;
  };
  const std::vector<Case> cases = {
      {"/bin/sh", {"-c", "trap '' HUP; echo P0:$$:${CORVANE_PIN:-none}:; exec sleep 1000"}, ""},
      {"/bin/bash",
       {"--norc", "--noprofile", "-i"},
       "sh -c 'trap \"\" HUP; echo P1:$$:${CORVANE_PIN:-none}:; exec sleep 1000'\n"},
  };
  std::vector<pid_t> pids;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    protocol::TermCreateRequest req;
    req.command = cases[i].command;
    req.args = cases[i].args;
    req.cols = 80;
    req.rows = 24;
    const std::string rid = "c" + std::to_string(i);
    ASSERT_TRUE((*s)->Send(msg::kTermCreate, rid, protocol::RawJson{protocol::ToJson(req)}));
    // Typed once the session exists (its create answered).
    auto type = [&] {
      if (cases[i].typed.empty()) return;
      const std::string id = "pty-" + std::to_string(i + 1);
      const auto& t = cases[i].typed;
      EXPECT_TRUE((*s)->Send(msg::kTermInput, "",
                             protocol::RawJson{protocol::ToJson(protocol::TermDataPayload{
                                 id, protocol::Bytes(t.begin(), t.end())})}));
    };
    const auto [pid, pin] = pidAfter(**s, "P" + std::to_string(i) + ":", rid, type);
    ASSERT_GT(pid, 1) << cases[i].command;
    EXPECT_EQ(pin, "none") << cases[i].command;
    pids.push_back(pid);
  }
  s->reset();
  ASSERT_TRUE(host.StopWithin(std::chrono::seconds(10)).has_value());
  for (const pid_t pid : pids) {
    if (!endsWithin(pid, std::chrono::seconds(10))) {
      ADD_FAILURE() << "process " << pid << " outlived the service";
      ::kill(pid, SIGKILL);
    }
  }
  std::filesystem::remove_all(hostDir);
  std::filesystem::remove(hostDir.string() + ".stderr");
  std::filesystem::remove_all(devDir);
}

}  // namespace
}  // namespace corvane
