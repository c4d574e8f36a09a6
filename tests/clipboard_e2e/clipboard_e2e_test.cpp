// Clipboard sharing end to end: corvaned on the X11 provider over an Xvfb of
// the test's own, another X client copying and pasting on that display, and
// the project's client (its library and the corvane-client program) on
// loopback.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/session.h"
#include "e2e/host_process.h"
#include "protocol/json.h"
#include "protocol/messages.h"
#include "x11/clipboard_peer.h"
#include "x11/xvfb.h"

namespace corvane {
namespace {

using testing::ClipboardPeer;
using testing::HostProcess;
using testing::TestWindow;
using testing::Xvfb;

constexpr char kPin[] = "CLIP-2345";

class ClipboardE2E : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> extra = {}) {
    auto x = Xvfb::Start();
    ASSERT_TRUE(x) << x.error().text;
    x_ = std::move(*x);
    auto w = TestWindow::Spawn(x_->display(), {"--title", "Notes", "--wm-state", "normal"});
    ASSERT_TRUE(w) << w.error().text;
    window_ = std::move(*w);
    auto p = ClipboardPeer::Open(x_->display());
    ASSERT_TRUE(p) << p.error().text;
    peer_ = std::move(*p);
    ::setenv("DISPLAY", x_->display().c_str(), 1);
    extra.insert(extra.begin(), {"-pin", kPin});
    host_.emplace(hostDir_, extra);
    ::unsetenv("DISPLAY");
    ASSERT_GT(host_->port(), 0) << host_->banner_failure() << host_->Stderr();
    opts_.port = host_->port();
    opts_.configDir = clientDir_;
    opts_.pin = kPin;
    auto s = client::Session::Connect(opts_);
    ASSERT_TRUE(s) << s.error().text << "\n" << host_->Stderr();
    session_ = std::move(*s);
  }
  void TearDown() override {
    session_.reset();
    host_.reset();
    for (auto& d : {hostDir_, clientDir_}) std::filesystem::remove_all(d);
    std::filesystem::remove(hostDir_.string() + ".stderr");
  }

  protocol::ClipboardPayload Get() {
    auto a = session_->Request("clipboard_get", "g", protocol::RawJson{});
    EXPECT_TRUE(a) << (a ? "" : a.error().text);
    if (!a) return {};
    EXPECT_EQ(a->type, "clipboard_sync");
    auto p = protocol::FromJson<protocol::ClipboardPayload>(a->payload.text);
    EXPECT_TRUE(p) << a->payload.text;
    return p ? *p : protocol::ClipboardPayload{};
  }
  void Sync(const std::string& text) {
    auto sent = session_->Send(
        "clipboard_sync", "",
        protocol::RawJson{protocol::ToJson(protocol::ClipboardPayload{.text = text})});
    ASSERT_TRUE(sent) << sent.error().text;
  }
  // The next pushed "clipboard_sync" (no request_id), skipping frames and
  // other envelopes.
  std::optional<protocol::Envelope> NextPush() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      auto e = session_->ReadEnvelope(std::chrono::seconds(10));
      if (!e) return std::nullopt;
      if (e->type == "clipboard_sync" && e->request_id.empty()) return *e;
    }
    return std::nullopt;
  }
  // corvane-client with the test's device: its exit status and output.
  std::pair<int, std::string> Cli(const std::string& args) {
    return testing::RunClient(clientDir_, host_->port(), args);
  }

  std::filesystem::path hostDir_ = testing::FreshDir("clip-host");
  std::filesystem::path clientDir_ = testing::FreshDir("clip-client");
  std::unique_ptr<Xvfb> x_;
  std::unique_ptr<TestWindow> window_;
  std::unique_ptr<ClipboardPeer> peer_;
  std::optional<HostProcess> host_;
  client::Options opts_;
  std::unique_ptr<client::Session> session_;
};

TEST_F(ClipboardE2E, TextTravelsBothWaysAndCopiesReachAStreamingClient) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(peer_->Own({{"UTF8_STRING", "vom Desktop 你好"}}));
  EXPECT_EQ(Get().text, "vom Desktop 你好");

  // The phone's text lands on the desktop as it is, and is not read back.
  ASSERT_NO_FATAL_FAILURE(Sync("vom Telefon\nzweite Zeile"));
  EXPECT_EQ(Get().text, "");
  auto pasted = peer_->Read("UTF8_STRING");
  ASSERT_TRUE(pasted) << pasted.error().text;
  EXPECT_EQ(pasted->second, "vom Telefon\nzweite Zeile");

  // While the client streams a window, the next copy comes by itself, then
  // the one after it.
  const protocol::StartWindowStreamRequest req{.window_id = window_->id(), .max_width = 160};
  ASSERT_TRUE(
      session_->Send("start_window_stream", "st", protocol::RawJson{protocol::ToJson(req)}));
  // The watcher starts with the stream: wait for its first frame.
  for (;;) {
    auto m = session_->Read(std::chrono::seconds(10));
    ASSERT_TRUE(m) << m.error().text << "\n" << host_->Stderr();
    if (!m->text) break;
  }
  for (const std::string copied : {"kopiert 1", "kopiert 2"}) {
    ASSERT_TRUE(peer_->Own({{"UTF8_STRING", copied}}));
    auto push = NextPush();
    ASSERT_TRUE(push) << "no push of " << copied << "\n" << host_->Stderr();
    EXPECT_EQ(push->payload.text, protocol::ToJson(protocol::ClipboardPayload{.text = copied}));
  }

  // corvane-client: set, then print.
  session_.reset();
  auto [setStatus, setOut] = Cli("clip -set 'aus der Kommandozeile'");
  EXPECT_EQ(setStatus, 0) << setOut;
  auto cli = peer_->Read("UTF8_STRING");
  ASSERT_TRUE(cli) << cli.error().text;
  EXPECT_EQ(cli->second, "aus der Kommandozeile");
  ASSERT_TRUE(peer_->Own({{"UTF8_STRING", "to print"}}));
  auto [getStatus, getOut] = Cli("clip");
  EXPECT_EQ(getStatus, 0) << getOut;
  EXPECT_EQ(getOut, "to print");
}

TEST_F(ClipboardE2E, SwitchedOffNothingIsShared) {
  ASSERT_NO_FATAL_FAILURE(Start({"-clipboard=false"}));
  ASSERT_TRUE(peer_->Own({{"UTF8_STRING", "private"}}));
  const auto got = Get();
  EXPECT_EQ(got.text, "");
  EXPECT_TRUE(got.off);
  ASSERT_NO_FATAL_FAILURE(Sync("ignored"));
  EXPECT_TRUE(Get().off);  // read after the sync was handled
  auto still = peer_->Read("UTF8_STRING");
  ASSERT_TRUE(still) << still.error().text;
  EXPECT_EQ(still->second, "private");
  session_.reset();
  auto [status, out] = Cli("clip");
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("the host does not share its clipboard"), std::string::npos) << out;
}

}  // namespace
}  // namespace corvane
