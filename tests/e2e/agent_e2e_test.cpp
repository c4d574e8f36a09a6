// A coding agent through the real corvaned: a fake agent installed in the
// host user's tool folder, found by the catalog, run under a real
// pseudo-terminal; its status reaches a device in a broadcast snapshot, and
// dictated prompts arrive as a bracketed paste and Enter.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/session.h"
#include "e2e/device_options.h"
#include "e2e/host_process.h"
#include "protocol/json.h"
#include "protocol/message_types.h"
#include "protocol/messages.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
namespace msg = protocol::msg;
using testing::FreshDir;
using testing::HostProcess;
using Clock = std::chrono::steady_clock;

constexpr const char* kPin = "AB2C3D4E";
constexpr auto kPatience = std::chrono::seconds(20);

// The agent: asks for approval, then (after the answer and enough lines to
// scroll the question away) waits at its prompt, reports the paste it gets,
// and shows a busy spinner in its title.
constexpr const char* kFakeAgent = R"(#!/bin/sh
printf 'Do you want to proceed?\n\342\235\257 1. Yes\n  2. No\n'
IFS= read -r answer
i=0; while [ $i -lt 31 ]; do echo "log $i"; i=$((i+1)); done
echo '> ready'
IFS= read -r line
case "$line" in *'[200~hello world'*'[201~') echo PASTE-OK ;; *) echo PASTE-BAD ;; esac
printf '\033]0;\342\240\231 claude\007'
IFS= read -r rest
)";

// Every envelope of one sealed connection, in order.
class Device {
 public:
  Device(int port, fs::path dir) : dir_(std::move(dir)) {
    auto s = client::Session::Connect(testing::DeviceOptions(port, dir_, kPin));
    if (s) s_ = std::move(*s);
  }
  ~Device() {
    s_.reset();
    fs::remove_all(dir_);
  }
  bool ok() const { return s_ != nullptr; }
  void send(std::string_view type, std::string_view rid, std::string payload) {
    ASSERT_TRUE(s_->Send(type, rid, protocol::RawJson{std::move(payload)}));
  }
  // Reads envelopes until one satisfies `pred`; answers it.
  std::optional<protocol::Envelope> until(
      const std::function<bool(const protocol::Envelope&)>& pred) {
    const auto end = Clock::now() + kPatience;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto r = s_->ReadOrFds({}, left);
      if (!r) return std::nullopt;
      if (!r->message || !r->message->text) continue;
      auto env = protocol::DecodeEnvelope(r->message->data);
      if (!env) continue;
      if (env->type == msg::kTermOutput) {
        if (auto p = protocol::FromJson<protocol::TermDataPayload>(env->payload.text))
          output.append(p->data.begin(), p->data.end());
      }
      if (pred(*env)) return *env;
    }
  }
  // The next broadcast snapshot in which session `id` has status `status`
  // ("-": the session is gone).
  std::optional<protocol::StateSnapshot> broadcastWith(const std::string& id,
                                                       const std::string& status) {
    std::optional<protocol::StateSnapshot> got;
    until([&](const protocol::Envelope& e) {
      if (e.type != msg::kStateSnapshot || !e.request_id.empty()) return false;
      auto snap = protocol::FromJson<protocol::StateSnapshot>(e.payload.text);
      if (!snap) return false;
      bool listed = false;
      for (const auto& s : snap->sessions) {
        if (s.session_id != id) continue;
        listed = true;
        if (s.ai_status == status) got = *snap;
      }
      if (!listed && status == "-") got = *snap;
      return got.has_value();
    });
    return got;
  }
  protocol::AgentVoiceResult voice(const std::string& id, const std::string& text) {
    protocol::AgentVoice v;
    v.id = "p-" + text;
    v.session_id = id;
    v.text = text;
    send(msg::kAgentVoice, "", protocol::ToJson(v));
    auto e = until([&](const protocol::Envelope& e) { return e.type == msg::kAgentVoiceResult; });
    if (!e) return {};
    return protocol::FromJson<protocol::AgentVoiceResult>(e->payload.text)
        .value_or(protocol::AgentVoiceResult{});
  }
  std::string output;

 private:
  fs::path dir_;
  std::unique_ptr<client::Session> s_;
};

std::string input(const std::string& id, std::string_view text) {
  return protocol::ToJson(protocol::TermDataPayload{id, protocol::Bytes(text.begin(), text.end())});
}

class AgentE2E : public ::testing::Test {
 protected:
  AgentE2E() {
    // The host's user has the agent in ~/.local/bin, where the catalog looks.
    const fs::path bin = home_ / ".local" / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "claude") << kFakeAgent;
    fs::permissions(bin / "claude", fs::perms(0755));
    if (const char* h = std::getenv("HOME")) oldHome_ = h;
    setenv("HOME", home_.c_str(), 1);
    host_.emplace(hostDir_, std::vector<std::string>{"-pin", kPin});
    setenv("HOME", oldHome_.c_str(), 1);
  }
  ~AgentE2E() override {
    host_.reset();
    fs::remove_all(hostDir_);
    fs::remove(hostDir_.string() + ".stderr");
    fs::remove_all(home_);
  }

  fs::path home_ = FreshDir("agent-home");
  fs::path hostDir_ = FreshDir("agent-host");
  std::string oldHome_;
  std::optional<HostProcess> host_;
};

TEST_F(AgentE2E, StatusBroadcastsAndPromptsFollowTheAgent) {
  ASSERT_GT(host_->port(), 0) << host_->banner_failure();
  Device d(host_->port(), FreshDir("agent-dev"));
  ASSERT_TRUE(d.ok());

  // The catalog lists the agent as installed from the fake home.
  d.send(msg::kListState, "ls", "");
  auto listed = d.until([](const protocol::Envelope& e) { return e.request_id == "ls"; });
  ASSERT_TRUE(listed);
  auto snap0 = protocol::FromJson<protocol::StateSnapshot>(listed->payload.text);
  ASSERT_TRUE(snap0 && !snap0->apps.empty());
  EXPECT_EQ(snap0->apps[0].id, "claude");
  EXPECT_EQ(snap0->apps[0].cli_path, (home_ / ".local/bin/claude").string());

  protocol::TermCreateRequest req;
  req.preset_id = "  Claude ";  // matched without regard to case or blanks
  d.send(msg::kTermCreate, "c", protocol::ToJson(req));
  auto created = d.until([](const protocol::Envelope& e) { return e.request_id == "c"; });
  ASSERT_TRUE(created && created->type == msg::kStateSnapshot) << (created ? created->type : "");
  auto snap = protocol::FromJson<protocol::StateSnapshot>(created->payload.text);
  ASSERT_TRUE(snap && snap->sessions.size() == 1);
  const std::string id = snap->sessions[0].session_id;
  EXPECT_EQ(snap->sessions[0].voice, "text");

  // The question on screen: broadcast as "approval" soon after it shows.
  ASSERT_TRUE(d.until(
      [&](const protocol::Envelope&) { return d.output.find("2. No") != std::string::npos; }));
  const auto shown = Clock::now();
  ASSERT_TRUE(d.broadcastWith(id, "approval"));
  EXPECT_LT(Clock::now() - shown, std::chrono::seconds(5));
  EXPECT_EQ(d.voice(id, "hello").error, "它在等你确认，先回答再说话");

  // Answered: idle at its prompt, and then the prompt goes in as a paste.
  d.send(msg::kTermInput, "", input(id, "1\r"));
  ASSERT_TRUE(d.broadcastWith(id, "idle")) << d.output;
  auto res = d.voice(id, "hello\nworld ");
  EXPECT_TRUE(res.ok) << res.error;
  EXPECT_EQ(res.id, "p-hello\nworld ");
  ASSERT_TRUE(d.until(
      [&](const protocol::Envelope&) { return d.output.find("PASTE-") != std::string::npos; }));
  EXPECT_NE(d.output.find("PASTE-OK"), std::string::npos) << d.output;
  // Busy: the spinner in its title.
  ASSERT_TRUE(d.broadcastWith(id, "working")) << d.output;

  // Killed: the session leaves the list, announced by the watcher too.
  d.send(msg::kTermKill, "k", protocol::ToJson(protocol::TermKillRequest{id}));
  ASSERT_TRUE(d.broadcastWith(id, "-"));
}

}  // namespace
}  // namespace corvane
