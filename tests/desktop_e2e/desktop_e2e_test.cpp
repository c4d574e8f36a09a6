// The desktop families end to end: corvaned on the X11 provider over an Xvfb
// of the test's own (with openbox), real windows, and the project's client
// (its library and the corvane-client program) on loopback. The client
// lists the windows, takes a thumbnail and decodes it, clicks and types into
// a window that reports what it gets, and fits a window to a phone and puts
// it back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "client/session.h"
#include "e2e/host_process.h"
#include "protocol/json.h"
#include "protocol/messages.h"
#include "x11/capture_decode.h"
#include "x11/input_probe.h"
#include "x11/xvfb.h"

namespace corvane {
namespace {

using testing::DecodeJpeg;
using testing::HostProcess;
using testing::InputProbe;
using testing::TestWindow;
using testing::Xvfb;

constexpr char kPin[] = "DESK-2345";

class DesktopE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    auto x = Xvfb::Start({.windowManager = true});
    ASSERT_TRUE(x) << x.error().text;
    x_ = std::move(*x);
    auto w =
        TestWindow::Spawn(x_->display(), {"--title", "Desk Editor", "--geometry", "400x300+40+40"});
    ASSERT_TRUE(w) << w.error().text;
    editor_ = std::move(*w);
    auto p = InputProbe::Spawn(x_->display(), {.width = 300, .height = 200, .x = 600, .y = 80},
                               "Desk Probe");
    ASSERT_TRUE(p) << p.error().text;
    probe_ = std::move(*p);
    // corvaned takes its display from the environment, as on a desktop.
    ::setenv("DISPLAY", x_->display().c_str(), 1);
    host_.emplace(hostDir_, std::vector<std::string>{"-pin", kPin});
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
    ::unsetenv("DISPLAY");
    for (auto& d : {hostDir_, clientDir_, otherDir_}) std::filesystem::remove_all(d);
    std::filesystem::remove(hostDir_.string() + ".stderr");
  }

  protocol::StateSnapshot Snapshot() { return SnapshotOf(*session_); }
  protocol::StateSnapshot SnapshotOf(client::Session& s) {
    auto a = s.Request("list_state", "s", protocol::RawJson{});
    EXPECT_TRUE(a) << (a ? "" : a.error().text);
    if (!a) return {};
    auto snap = protocol::FromJson<protocol::StateSnapshot>(a->payload.text);
    EXPECT_TRUE(snap);
    return snap ? *snap : protocol::StateSnapshot{};
  }
  std::optional<protocol::WindowInfo> Find(const protocol::StateSnapshot& s, std::uint32_t id) {
    for (const auto& app : s.apps) {
      for (const auto& w : app.windows) {
        if (w.window_id == id) return w;
      }
    }
    return std::nullopt;
  }
  // The next envelope of `type`, skipping others.
  std::optional<protocol::Envelope> Await(const std::string& type) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      auto e = session_->ReadEnvelope(std::chrono::seconds(10));
      if (!e) return std::nullopt;
      if (e->type == type) return *e;
    }
    return std::nullopt;
  }
  void Input(protocol::InputEvent ev) {
    auto sent = session_->Send("input_event", "", protocol::RawJson{protocol::ToJson(ev)});
    ASSERT_TRUE(sent) << sent.error().text;
  }
  // Runs corvane-client with the test's device; its standard output.
  std::string Cli(const std::string& args) {
    const std::string cmd = std::string(CORVANE_BIN_DIR) + "/corvane-client -config-dir " +
                            clientDir_.string() + " 127.0.0.1:" + std::to_string(host_->port()) +
                            " " + args;
    std::string out;
    if (FILE* f = ::popen(cmd.c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
      EXPECT_EQ(::pclose(f), 0) << cmd << "\n" << out;
    }
    return out;
  }

  std::filesystem::path hostDir_ = testing::FreshDir("desk-host");
  std::filesystem::path clientDir_ = testing::FreshDir("desk-client");
  std::filesystem::path otherDir_ = testing::FreshDir("desk-other");
  std::unique_ptr<Xvfb> x_;
  std::unique_ptr<TestWindow> editor_;
  std::unique_ptr<InputProbe> probe_;
  std::optional<HostProcess> host_;
  client::Options opts_;
  std::unique_ptr<client::Session> session_;
};

TEST_F(DesktopE2E, ListsWindowsAndSendsAThumbnailThatDecodes) {
  auto snap = Snapshot();
  auto editor = Find(snap, editor_->id());
  ASSERT_TRUE(editor) << "the editor is not in the snapshot";
  EXPECT_EQ(editor->title, "Desk Editor");
  EXPECT_TRUE(Find(snap, probe_->id()));

  const protocol::GetThumbnailsRequest req{.window_ids = {editor_->id()}, .max_width = 300};
  ASSERT_TRUE(session_->Send("get_thumbnails", "t1", protocol::RawJson{protocol::ToJson(req)}));
  auto env = Await("window_thumbnail");
  ASSERT_TRUE(env);
  EXPECT_EQ(env->request_id, "t1");
  auto t = protocol::FromJson<protocol::WindowThumbnail>(env->payload.text);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->window_id, editor_->id());
  auto pic = DecodeJpeg(t->jpeg);
  ASSERT_EQ(pic.width, t->width);
  ASSERT_EQ(pic.height, t->height);
  EXPECT_LE(pic.width, 300);
  EXPECT_GT(pic.height, 0);
  // The window's quadrants: red top left, white bottom right (the frame
  // openbox draws around it, if any, stays near the edges).
  EXPECT_TRUE(pic.near(pic.width / 4, pic.height / 3, 0xFF0000)) << "top left";
  EXPECT_TRUE(pic.near(pic.width * 3 / 4, pic.height * 3 / 4, 0xFFFFFF)) << "bottom right";

  // The same picture at the same width is not sent again: the next answer
  // is the ping behind it.
  ASSERT_TRUE(session_->Send("get_thumbnails", "t2", protocol::RawJson{protocol::ToJson(req)}));
  auto pong = session_->Request("ping", "after", protocol::RawJson{"1"});
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->type, "pong");

  // The command line shows the same windows and writes the same kind of file.
  const std::string table = Cli("windows");
  EXPECT_NE(table.find("Desk Editor"), std::string::npos) << table;
  EXPECT_NE(table.find(std::to_string(editor_->id())), std::string::npos) << table;
  const auto file = hostDir_.string() + "-shot.jpg";
  Cli("shot " + std::to_string(editor_->id()) + " " + file + " -width 400");
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove(file);
  auto shot = DecodeJpeg(bytes);
  EXPECT_GT(shot.width, 0);
  EXPECT_LE(shot.width, 400);
}

TEST_F(DesktopE2E, AClickAndTextReachTheWindow) {
  protocol::InputEvent ev{.window_id = probe_->id(), .rx = 0.5, .ry = 0.5};
  for (const char* kind : {"mouse_down", "mouse_up"}) {
    ev.kind = kind;
    Input(ev);
  }
  auto press = probe_->WaitFor("press ");
  ASSERT_TRUE(press) << "no click reached the window";
  unsigned button = 0;
  int x = -1, y = -1;
  ASSERT_EQ(std::sscanf(press->c_str(), "press %u %d %d", &button, &x, &y), 3) << *press;
  EXPECT_EQ(button, 1u);
  // The point is relative to the outer rectangle, frame included.
  EXPECT_NEAR(x, 150, 20);
  EXPECT_NEAR(y, 100, 40);
  ASSERT_TRUE(probe_->WaitFor("release 1 "));

  Input({.window_id = probe_->id(), .kind = "ime_text", .text = "hé中"});
  std::string typed;
  while (typed.size() < std::string("hé中").size()) {
    auto key = probe_->WaitFor("key ");
    ASSERT_TRUE(key) << "typed so far: " << typed;
    auto sp = key->rfind(' ');
    typed += key->substr(sp + 1);
  }
  EXPECT_EQ(typed, "hé中");

  // An event for a window that has gone is no answer and no crash.
  editor_->Close();
  Input({.window_id = editor_->id(), .kind = "mouse_down", .rx = 0.5, .ry = 0.5});
  auto pong = session_->Request("ping", "alive", protocol::RawJson{"2"});
  ASSERT_TRUE(pong) << pong.error().text;
  EXPECT_EQ(pong->type, "pong");
}

TEST_F(DesktopE2E, AWindowFittedToAPhoneComesBack) {
  auto before = Find(Snapshot(), editor_->id());
  ASSERT_TRUE(before);
  const protocol::ResizeWindowRequest fit{.window_id = editor_->id(), .width = 360, .height = 640};
  ASSERT_TRUE(session_->Send("resize_window", "z", protocol::RawJson{protocol::ToJson(fit)}));
  auto env = Await("state_snapshot");
  ASSERT_TRUE(env);
  EXPECT_EQ(env->request_id, "");
  auto snap = protocol::FromJson<protocol::StateSnapshot>(env->payload.text);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->host.resized_windows, 1);
  auto fitted = Find(*snap, editor_->id());
  ASSERT_TRUE(fitted);
  ASSERT_TRUE(fitted->original_bounds);
  EXPECT_EQ(fitted->original_bounds->width, before->bounds.width);
  EXPECT_EQ(fitted->original_bounds->height, before->bounds.height);
  // The window manager applies the size in its own time.
  auto now = [&] {
    auto w = Find(Snapshot(), editor_->id());
    return w ? w->bounds : protocol::Rect{};
  };
  EXPECT_TRUE(testing::WaitUntil([&] {
    auto b = now();
    return std::abs(b.width - 360) <= 2 && std::abs(b.height - 640) <= 2;
  })) << now().width
      << "x" << now().height;

  const protocol::RestoreWindowsRequest all{};
  ASSERT_TRUE(session_->Send("restore_windows", "", protocol::RawJson{protocol::ToJson(all)}));
  env = Await("state_snapshot");  // the broadcast after the restore
  ASSERT_TRUE(env);
  snap = protocol::FromJson<protocol::StateSnapshot>(env->payload.text);
  ASSERT_TRUE(snap);
  auto back = Find(*snap, editor_->id());
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->original_bounds);
  EXPECT_FALSE(snap->host.resized_windows);
  // Back in size, and in place too: the X11 provider has a window mover.
  EXPECT_TRUE(testing::WaitUntil([&] { return now() == before->bounds; }))
      << now().x << "," << now().y << " " << now().width << "x" << now().height;
}

TEST_F(DesktopE2E, ClosingTheConnectionAndStoppingTheHostPutWindowsBack) {
  auto before = Find(Snapshot(), editor_->id());
  ASSERT_TRUE(before);
  client::Options o = opts_;
  o.configDir = otherDir_;
  auto other = client::Session::Connect(o);
  ASSERT_TRUE(other) << other.error().text;
  auto fit = [&](client::Session& s, double w, double h) {
    const protocol::ResizeWindowRequest r{.window_id = editor_->id(), .width = w, .height = h};
    ASSERT_TRUE(s.Send("resize_window", "z", protocol::RawJson{protocol::ToJson(r)}));
  };
  auto sizeNow = [&](client::Session& s) {
    auto w = Find(SnapshotOf(s), editor_->id());
    return w ? std::pair{w->bounds.width, w->bounds.height} : std::pair{0.0, 0.0};
  };
  const std::pair original{before->bounds.width, before->bounds.height};

  // The connection that resized it goes: the window comes back.
  fit(*session_, 360, 640);
  ASSERT_TRUE(Await("state_snapshot"));
  session_.reset();
  EXPECT_TRUE(testing::WaitUntil([&] { return sizeNow(**other) == original; }))
      << sizeNow(**other).first << "x" << sizeNow(**other).second;

  // A phone-shaped size left at a stop would come back as 1440x900 at the
  // next start; the stop itself puts back the size the window had.
  fit(**other, 500, 800);
  ASSERT_TRUE(testing::WaitUntil([&] { return sizeNow(**other) != original; }));
  other->reset();
  host_.reset();
  host_.emplace(hostDir_, std::vector<std::string>{"-pin", kPin});
  ASSERT_GT(host_->port(), 0) << host_->banner_failure();
  o.port = host_->port();
  auto again = client::Session::Connect(o);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(sizeNow(**again), original);
}

}  // namespace
}  // namespace corvane
