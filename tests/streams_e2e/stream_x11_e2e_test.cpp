// A real corvaned on an Xvfb of the test's own streams a real window to a
// client that decodes and acknowledges the frames as a phone does.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "client/session.h"
#include "e2e/host_process.h"
#include "protocol/json.h"
#include "protocol/media_frame.h"
#include "protocol/messages.h"
#include "x11/capture_decode.h"
#include "x11/xvfb.h"

namespace corvane {
namespace {

using testing::FreshDir;
using testing::HostProcess;
using testing::TestWindow;
using testing::Xvfb;

constexpr const char* kPin = "AB2C3D4E";
constexpr auto kWait = std::chrono::seconds(10);

struct Dirs {
  std::filesystem::path host = FreshDir("stream-host");
  std::filesystem::path phone = FreshDir("stream-phone");
  ~Dirs() {
    for (const auto& d : {host, phone}) {
      std::filesystem::remove_all(d);
      std::filesystem::remove(d.string() + ".stderr");
    }
  }
};

// The host on the test's display, and a paired client.
struct Desk {
  std::unique_ptr<Xvfb> x;
  std::unique_ptr<TestWindow> window;
  std::optional<HostProcess> host;
  std::unique_ptr<client::Session> phone;
};

std::string StartDesk(Desk& d, const Dirs& dirs) {
  // No window manager: the picture is the window alone, without a frame.
  auto x = Xvfb::Start({.windowManager = false});
  if (!x) return x.error().text;
  d.x = std::move(*x);
  auto w = TestWindow::Spawn(d.x->display(), {"--title", "Stream me", "--geometry", "320x240+40+40",
                                              "--wm-state", "normal"});
  if (!w) return w.error().text;
  d.window = std::move(*w);
  // The host opens the display it finds in its environment.
  const char* before = std::getenv("DISPLAY");
  const std::string saved = before ? before : "";
  setenv("DISPLAY", d.x->display().c_str(), 1);
  d.host.emplace(dirs.host, std::vector<std::string>{"-pin", kPin});
  if (saved.empty()) {
    unsetenv("DISPLAY");
  } else {
    setenv("DISPLAY", saved.c_str(), 1);
  }
  if (d.host->port() <= 0) return "host: " + d.host->banner_failure();
  client::Options o;
  o.port = d.host->port();
  o.pin = kPin;
  o.configDir = dirs.phone;
  o.timeout = std::chrono::milliseconds(kWait);
  auto s = client::Session::Connect(o);
  if (!s) return s.error().text;
  d.phone = std::move(*s);
  return "";
}

Result<> Send(client::Session& s, const char* type, const auto& record) {
  return s.Send(type, "", protocol::RawJson{protocol::ToJson(record)});
}

// The next binary frame; envelopes on the way go to `seen`.
std::optional<protocol::VideoFrame> NextFrame(client::Session& s,
                                              std::vector<protocol::Envelope>& seen) {
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < until) {
    auto m = s.Read(kWait);
    if (!m) return std::nullopt;
    if (m->text) {
      if (auto env = protocol::DecodeEnvelope(std::move(m->data))) seen.push_back(*env);
      continue;
    }
    auto f = protocol::DecodeMediaFrame(
        {reinterpret_cast<const std::uint8_t*>(m->data.data()), m->data.size()});
    if (f) return *f;
  }
  return std::nullopt;
}

Result<> Ack(client::Session& s, const protocol::VideoFrame& f) {
  return Send(s, "frame_ack",
              protocol::FrameAckPayload{.window_id = f.WindowID,
                                        .frame_seq = f.FrameSeq,
                                        .sent_ts_us = f.TimestampUs,
                                        .byte_length = static_cast<std::int64_t>(f.Data.size())});
}

TEST(StreamX11E2E, AWindowStreamsAtTheAskedSizeAndAnsweredFramesKeepComing) {
  Dirs dirs;
  Desk d;
  ASSERT_EQ(StartDesk(d, dirs), "");
  const std::uint32_t win = d.window->id();
  protocol::StartWindowStreamRequest req{
      .window_id = win, .max_fps = 30, .max_width = 160, .quality = 80};
  ASSERT_TRUE(Send(*d.phone, "start_window_stream", req));

  std::vector<protocol::Envelope> seen;
  // The window does not change: while its first frame is unanswered, the
  // refresh picture comes again (with the next number); both are the window.
  std::vector<protocol::VideoFrame> got;
  for (int i = 0; i < 2; ++i) {
    auto f = NextFrame(*d.phone, seen);
    ASSERT_TRUE(f) << "frame " << i << "; host log:\n" << d.host->Stderr();
    got.push_back(*f);
    EXPECT_EQ(f->Codec, protocol::kCodecJPEG);
    EXPECT_EQ(f->WindowID, win);
    EXPECT_EQ(f->FrameSeq, static_cast<std::uint32_t>(i + 1));
    // 320x240 at width 160: 160x120, and it is the window's picture.
    EXPECT_EQ(f->Width, 160u);
    EXPECT_EQ(f->Height, 120u);
    const auto pic = testing::DecodeJpeg(f->Data);
    ASSERT_EQ(pic.width, 160);
    ASSERT_EQ(pic.height, 120);
    EXPECT_TRUE(pic.near(20, 20, 0xff0000)) << "top left is red";
    EXPECT_TRUE(pic.near(140, 20, 0x00ff00)) << "top right is green";
    EXPECT_TRUE(pic.near(20, 100, 0x0000ff)) << "bottom left is blue";
    EXPECT_TRUE(pic.near(140, 100, 0xffffff)) << "bottom right is white";
  }
  EXPECT_EQ(got[0].Data, got[1].Data);
  EXPECT_GT(got[1].TimestampUs, got[0].TimestampUs);
  for (const auto& f : got) ASSERT_TRUE(Ack(*d.phone, f));
  for (const auto& env : seen) EXPECT_NE(env.type, "error") << env.payload.text;

  // A dialog of the same process is announced as a pop-up of the stream.
  auto dialog = TestWindow::Spawn(
      d.x->display(), {"--title", "Dialog", "--geometry", "120x80+60+60", "--wm-state", "normal",
                       "--pid", std::to_string(d.window->pid())});
  ASSERT_TRUE(dialog) << dialog.error().text;
  std::optional<protocol::WindowPopupNotice> popup;
  for (const auto& env : seen) {
    if (env.type == "window_popup_notice")
      popup = protocol::FromJson<protocol::WindowPopupNotice>(env.payload.text).value();
  }
  const auto popupUntil = std::chrono::steady_clock::now() + kWait;
  while (!popup && std::chrono::steady_clock::now() < popupUntil) {
    auto m = d.phone->Read(kWait);
    ASSERT_TRUE(m) << m.error().text;
    if (!m->text) {
      auto f = protocol::DecodeMediaFrame(
          {reinterpret_cast<const std::uint8_t*>(m->data.data()), m->data.size()});
      if (f) {
        ASSERT_TRUE(Ack(*d.phone, *f));
      }
      continue;
    }
    auto env = protocol::DecodeEnvelope(std::move(m->data));
    if (env && env->type == "window_popup_notice") {
      popup = protocol::FromJson<protocol::WindowPopupNotice>(env->payload.text).value();
    }
  }
  ASSERT_TRUE(popup);
  EXPECT_EQ(popup->parent_window_id, win);
  EXPECT_EQ(popup->popup_window.window_id, (*dialog)->id());
  EXPECT_EQ(popup->popup_window.title, "Dialog");

  // Statistics come once a second while the stream runs.
  const auto until = std::chrono::steady_clock::now() + kWait;
  std::optional<protocol::StreamStats> stats;
  while (!stats && std::chrono::steady_clock::now() < until) {
    auto env = d.phone->ReadEnvelope(kWait);
    ASSERT_TRUE(env) << env.error().text;
    if (env->type == "stream_stats")
      stats = protocol::FromJson<protocol::StreamStats>(env->payload.text).value();
  }
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->width, 160u);
  EXPECT_EQ(stats->height, 120u);
  EXPECT_FALSE(stats->direct);

  ASSERT_TRUE(Send(*d.phone, "stop_window_stream", protocol::StopWindowStreamRequest{win}));
  auto pong = d.phone->Request("ping", "p", protocol::RawJson{"1"});
  ASSERT_TRUE(pong) << pong.error().text;
}

TEST(StreamX11E2E, AWindowThatDoesNotExistAnswersTheErrorAndTheConnectionGoesOn) {
  Dirs dirs;
  Desk d;
  ASSERT_EQ(StartDesk(d, dirs), "");
  auto answer = d.phone->Request("start_window_stream", "s1",
                                 protocol::RawJson{protocol::ToJson(
                                     protocol::StartWindowStreamRequest{.window_id = 0x7ffffff0})});
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->type, "error");
  auto e = protocol::FromJson<protocol::ErrorPayload>(answer->payload.text);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, "stream_start_failed");
  EXPECT_FALSE(e->message.empty());
  auto pong = d.phone->Request("ping", "p", protocol::RawJson{"2"});
  ASSERT_TRUE(pong) << pong.error().text;
  EXPECT_EQ(pong->type, "pong");
}

}  // namespace
}  // namespace corvane
