// Terminal sessions through the real corvaned: several devices on sealed
// connections sharing real processes under real pseudo-terminals.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/session.h"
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

// One device: a sealed connection and what arrived on it, per session.
class Device {
 public:
  Device(int port, std::filesystem::path dir) : dir_(std::move(dir)) {
    client::Options o;
    o.port = port;
    o.pin = kPin;
    o.configDir = dir_;
    o.timeout = std::chrono::milliseconds(8000);
    auto s = client::Session::Connect(o);
    if (s) {
      s_ = std::move(*s);
    } else {
      failure = s.error().text;
    }
  }
  ~Device() {
    s_.reset();
    std::filesystem::remove_all(dir_);
  }
  bool ok() const { return s_ != nullptr; }
  client::Session& s() { return *s_; }
  void disconnect() { s_.reset(); }

  void send(std::string_view type, std::string_view rid, std::string payload) {
    ASSERT_TRUE(s_->Send(type, rid, protocol::RawJson{std::move(payload)}));
  }

  // Reads until `pred` holds (true) or the patience runs out (false).
  bool until(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!pred()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      auto r = s_->ReadOrFds({}, left);
      if (!r) {
        failure = r.error().text;
        return false;
      }
      if (r->message && r->message->text) take(r->message->data);
    }
    return true;
  }

  // The answer with this request id (of any type), reading until it comes.
  std::optional<protocol::Envelope> answer(const std::string& rid) {
    std::optional<protocol::Envelope> got;
    onEnvelope_ = [&](const protocol::Envelope& e) {
      if (e.request_id == rid) got = e;
    };
    until([&] { return got.has_value(); });
    onEnvelope_ = nullptr;
    return got;
  }

  std::string created(const std::string& rid, protocol::TermCreateRequest req) {
    send(msg::kTermCreate, rid, protocol::ToJson(req));
    auto a = answer(rid);
    if (!a || a->type != msg::kStateSnapshot) return "";
    auto snap = protocol::FromJson<protocol::StateSnapshot>(a->payload.text);
    if (!snap || snap->sessions.empty()) return "";
    return snap->sessions.back().session_id;
  }

  std::vector<protocol::TermSessionInfo> sessions() {
    send(msg::kListState, "ls", "");
    auto a = answer("ls");
    if (!a) return {};
    auto snap = protocol::FromJson<protocol::StateSnapshot>(a->payload.text);
    return snap ? snap->sessions : std::vector<protocol::TermSessionInfo>{};
  }

  bool sees(const std::string& id, const std::string& text) {
    return until([&] { return output[id].find(text) != std::string::npos; });
  }

  std::map<std::string, std::string> output;
  std::map<std::string, std::int64_t> exits;
  std::map<std::string, int> exitNotices;
  std::map<std::string, int> outputAfterExit;
  std::vector<protocol::ErrorPayload> errors;
  std::string failure;

 private:
  void take(const std::string& text) {
    auto env = protocol::DecodeEnvelope(text);
    if (!env) return;
    if (onEnvelope_) onEnvelope_(*env);
    if (env->type == msg::kTermOutput) {
      if (auto p = protocol::FromJson<protocol::TermDataPayload>(env->payload.text)) {
        output[p->session_id].append(p->data.begin(), p->data.end());
        if (exits.contains(p->session_id)) ++outputAfterExit[p->session_id];
      }
    } else if (env->type == msg::kTermExit) {
      if (auto p = protocol::FromJson<protocol::TermExitNotice>(env->payload.text)) {
        exits[p->session_id] = p->exit_code;
        ++exitNotices[p->session_id];
      }
    } else if (env->type == msg::kError) {
      if (auto p = protocol::FromJson<protocol::ErrorPayload>(env->payload.text))
        errors.push_back(*p);
    }
  }

  std::filesystem::path dir_;
  std::unique_ptr<client::Session> s_;
  std::function<void(const protocol::Envelope&)> onEnvelope_;
};

protocol::TermCreateRequest shell(std::string script, std::uint16_t cols = 0,
                                  std::uint16_t rows = 0) {
  protocol::TermCreateRequest r;
  r.command = "/bin/sh";
  r.args = {"-c", std::move(script)};
  r.cols = cols;
  r.rows = rows;
  return r;
}

std::string input(const std::string& id, std::string_view text) {
  return protocol::ToJson(protocol::TermDataPayload{id, protocol::Bytes(text.begin(), text.end())});
}

class TerminalE2E : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(host_.port(), 0) << host_.banner_failure(); }
  void TearDown() override {
    devices_.clear();
    host_.Stop();
    std::filesystem::remove_all(hostDir_);
    std::filesystem::remove(hostDir_.string() + ".stderr");
  }
  Device& device() {
    devices_.push_back(
        std::make_unique<Device>(host_.port(), FreshDir("term-dev" + std::to_string(n_++))));
    EXPECT_TRUE(devices_.back()->ok()) << devices_.back()->failure;
    return *devices_.back();
  }

  std::filesystem::path hostDir_ = FreshDir("term-host");
  HostProcess host_{hostDir_, {"-pin", kPin}};
  std::vector<std::unique_ptr<Device>> devices_;
  int n_ = 0;
};

TEST_F(TerminalE2E, TwoDevicesSeeTheSameOutputAndTheConsoleTakesTheSmallerSize) {
  Device& a = device();
  Device& b = device();
  // Each line typed prints the terminal's size as the process sees it.
  const std::string id =
      a.created("c", shell("while read l; do echo \"size $(stty size)\"; done", 100, 40));
  ASSERT_FALSE(id.empty());
  // Two connections: b's attach and resize are in effect before a types only
  // once the session's own listing shows them.
  auto listedAs = [&](int clients, int cols) {
    return b.until([&] {
      for (auto& s : b.sessions())
        if (s.session_id == id && s.clients == clients && s.cols == cols) return true;
      return false;
    });
  };
  b.send(msg::kTermAttach, "", protocol::ToJson(protocol::TermAttachRequest{id, 80, 50}));
  ASSERT_TRUE(listedAs(2, 80));
  a.send(msg::kTermInput, "", input(id, "one\r"));
  ASSERT_TRUE(a.sees(id, "size 40 80")) << a.output[id];
  ASSERT_TRUE(b.sees(id, "size 40 80")) << b.output[id];
  // b grows past a: the console follows a.
  b.send(msg::kTermResize, "", protocol::ToJson(protocol::TermResizeRequest{id, 120, 60}));
  ASSERT_TRUE(listedAs(2, 100));
  a.send(msg::kTermInput, "", input(id, "two\r"));
  ASSERT_TRUE(b.sees(id, "size 40 100")) << b.output[id];
  ASSERT_TRUE(a.sees(id, "size 40 100")) << a.output[id];
  auto listed = b.sessions();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].cols, 100);
  EXPECT_EQ(listed[0].rows, 40);
  EXPECT_EQ(listed[0].clients, 2);
}

TEST_F(TerminalE2E, DetachThenReattachReplaysTheLastMiB) {
  Device& a = device();
  // 1.5 MiB of output between two marks, then an echoing cat.
  const std::string id =
      a.created("c", shell("printf START; head -c 1572864 /dev/zero | tr '\\0' y; printf END; "
                           "exec cat"));
  ASSERT_FALSE(id.empty());
  // The newest output always arrives; the oldest may have been dropped from
  // a's queue of 512 chunks if it fell that far behind the flood.
  ASSERT_TRUE(a.sees(id, "END"));
  EXPECT_TRUE(a.output[id].ends_with(std::string(4096, 'y') + "END"));
  EXPECT_LE(a.output[id].size(), 1572864u + 8u);
  a.send(msg::kTermDetach, "", protocol::ToJson(protocol::TermDetachRequest{id}));
  // Typed by another device while a is away.
  Device& b = device();
  b.send(msg::kTermInput, "", input(id, "later\r"));
  ASSERT_TRUE(b.until([&] {
    for (auto& s : b.sessions())
      if (s.session_id == id && s.clients == 0) return true;
    return false;
  }));
  a.output.clear();
  a.send(msg::kTermAttach, "", protocol::ToJson(protocol::TermAttachRequest{id, 0, 0}));
  ASSERT_TRUE(a.until([&] { return a.output[id].size() >= 1048576; }));
  ASSERT_TRUE(a.sees(id, "later\r\nlater\r\n"));  // the echo and cat's copy
  const std::string& replay = a.output[id];
  EXPECT_EQ(replay.find("START"), std::string::npos);
  EXPECT_NE(replay.find("yEND"), std::string::npos);
  EXPECT_TRUE(b.output.empty());  // b never attached
}

TEST_F(TerminalE2E, ASessionOutlivesEveryDeviceAndIsListedUntilKilled) {
  std::string id;
  {
    Device& a = device();
    id = a.created("c", shell("exec cat"));
    ASSERT_FALSE(id.empty());
    a.send(msg::kTermInput, "", input(id, "kept\r"));
    ASSERT_TRUE(a.sees(id, "kept\r\nkept"));
    a.disconnect();
  }
  Device& b = device();
  ASSERT_TRUE(b.until([&] {
    auto l = b.sessions();
    return l.size() == 1 && l[0].clients == 0;
  }));
  auto l = b.sessions();
  EXPECT_EQ(l[0].session_id, id);
  EXPECT_TRUE(l[0].running);
  b.send(msg::kTermAttach, "", protocol::ToJson(protocol::TermAttachRequest{id, 0, 0}));
  ASSERT_TRUE(b.sees(id, "kept\r\nkept"));  // the history of the first device
  b.send(msg::kTermKill, "k", protocol::ToJson(protocol::TermKillRequest{id}));
  auto a = b.answer("k");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->type, msg::kStateSnapshot);
  auto snap = protocol::FromJson<protocol::StateSnapshot>(a->payload.text);
  ASSERT_TRUE(snap);
  EXPECT_TRUE(snap->sessions.empty());
  EXPECT_TRUE(b.sessions().empty());
}

TEST_F(TerminalE2E, EveryDeviceHearsTheExitCode) {
  Device& creator = device();
  Device& bystander = device();  // never attached to anything
  struct Case {
    const char* name;
    const char* script;
    bool kill;
    std::int64_t code;
  };
  const Case cases[] = {
      {"normal exit", "exit 0", false, 0},
      {"non-zero exit", "exit 7", false, 7},
      {"killed by a device", "exec sleep 1000", true, 128 + SIGKILL},
      {"killed by a signal of its own", "kill -TERM $$", false, 128 + SIGTERM},
  };
  for (const auto& c : cases) {
    // The script waits for a line so that nothing ends before it is attached.
    const std::string id = creator.created(c.name, shell(std::string("read go; ") + c.script));
    ASSERT_FALSE(id.empty()) << c.name;
    if (c.kill) {
      creator.send(msg::kTermKill, "k", protocol::ToJson(protocol::TermKillRequest{id}));
    } else {
      creator.send(msg::kTermInput, "", input(id, "go\r"));
    }
    for (Device* d : {&creator, &bystander}) {
      ASSERT_TRUE(d->until([&] { return d->exits.contains(id); })) << c.name;
      EXPECT_EQ(d->exits[id], c.code) << c.name;
    }
    if (!c.kill) {
      // An ended session stays listed with its code until it is killed;
      // typing into it is dropped without an answer.
      std::optional<protocol::TermSessionInfo> info;
      for (auto& s : bystander.sessions())
        if (s.session_id == id) info = s;
      ASSERT_TRUE(info) << c.name;
      EXPECT_FALSE(info->running) << c.name;
      EXPECT_EQ(info->exit_code, c.code) << c.name;
      bystander.send(msg::kTermInput, "", input(id, "ignored\r"));
      creator.send(msg::kTermKill, "k", protocol::ToJson(protocol::TermKillRequest{id}));
      ASSERT_TRUE(creator.answer("k"));
    }
  }
  EXPECT_TRUE(bystander.sessions().empty());
  EXPECT_TRUE(bystander.errors.empty());
  EXPECT_TRUE(bystander.output.empty());
}

// A program that writes a lot and ends at once, many times: the attached
// devices hear the exit only after all of the output they get, the others
// hear it too. The watcher reads nothing until the bystander has heard the
// exit, so the host still holds most of the watcher's output then.
TEST_F(TerminalE2E, TheExitFollowsTheLastOutputOfAFloodThatEndsAtOnce) {
  constexpr int kRounds = 4;
  // Far more than is in flight at the exit, and few enough chunks that the
  // creator's queue (512 chunks, which the terminal may cut as small as its
  // 2 KiB writes) cannot drop any while it keeps up on a loaded machine.
  constexpr std::size_t kBytes = 512 << 10;
  Device& creator = device();
  Device& watcher = device();
  Device& bystander = device();
  for (int round = 0; round < kRounds; ++round) {
    const std::string id = creator.created(
        "c" + std::to_string(round),
        shell("read go; head -c " + std::to_string(kBytes) + " /dev/zero | tr '\\0' q; exit 9"));
    ASSERT_FALSE(id.empty());
    watcher.send(msg::kTermAttach, "", protocol::ToJson(protocol::TermAttachRequest{id, 0, 0}));
    // The watcher is attached once it is counted.
    ASSERT_TRUE(watcher.until([&] {
      for (auto& s : watcher.sessions())
        if (s.session_id == id && s.clients == 2) return true;
      return false;
    }));
    creator.send(msg::kTermInput, "", input(id, "go\r"));
    for (Device* d : {&creator, &bystander, &watcher}) {
      ASSERT_TRUE(d->until([&] { return d->exits.contains(id); })) << "round " << round;
      EXPECT_EQ(d->exits[id], 9);
      EXPECT_EQ(d->exitNotices[id], 1) << "round " << round;
      EXPECT_EQ(d->outputAfterExit[id], 0) << "round " << round;
    }
    // The creator kept up and got everything; the watcher's queue may have
    // dropped its oldest chunks while it did not read.
    const std::string& out = creator.output[id];
    EXPECT_EQ(static_cast<std::size_t>(std::count(out.begin(), out.end(), 'q')), kBytes)
        << "round " << round;
    EXPECT_FALSE(watcher.output[id].empty());
    EXPECT_TRUE(bystander.output.empty());
    creator.send(msg::kTermKill, "k", protocol::ToJson(protocol::TermKillRequest{id}));
    ASSERT_TRUE(creator.answer("k"));
  }
}

TEST_F(TerminalE2E, UnknownSessionsAndBadCommands) {
  Device& d = device();
  d.send(msg::kTermAttach, "a", protocol::ToJson(protocol::TermAttachRequest{"pty-42", 80, 24}));
  ASSERT_TRUE(d.until([&] { return !d.errors.empty(); }));
  EXPECT_EQ(d.errors[0].code, "term_not_found");
  EXPECT_EQ(d.errors[0].message, "terminal session does not exist");
  // Input and resize of an unknown session answer nothing; kill its snapshot.
  d.send(msg::kTermInput, "i", input("pty-42", "x"));
  d.send(msg::kTermResize, "r", protocol::ToJson(protocol::TermResizeRequest{"pty-42", 9, 9}));
  d.send(msg::kTermKill, "k", protocol::ToJson(protocol::TermKillRequest{"pty-42"}));
  auto k = d.answer("k");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->type, msg::kStateSnapshot);

  protocol::TermCreateRequest bad;
  bad.command = "/nonexistent/corvane-no-such-program";
  d.send(msg::kTermCreate, "bad", protocol::ToJson(bad));
  auto e = d.answer("bad");
  ASSERT_TRUE(e);
  ASSERT_EQ(e->type, msg::kError);
  auto ep = protocol::FromJson<protocol::ErrorPayload>(e->payload.text);
  ASSERT_TRUE(ep);
  EXPECT_EQ(ep->code, "term_create_failed");
  EXPECT_NE(ep->message.find("/nonexistent/corvane-no-such-program"), std::string::npos)
      << ep->message;
  EXPECT_TRUE(d.sessions().empty());
  // Nothing half made: the next session is number 1 and works.
  const std::string id = d.created("c", shell("exec cat"));
  EXPECT_EQ(id, "pty-1");
  d.send(msg::kTermInput, "", input(id, "fine\r"));
  EXPECT_TRUE(d.sees(id, "fine"));
  EXPECT_EQ(d.errors.size(), 2u);  // term_not_found, term_create_failed
}

}  // namespace
}  // namespace corvane
