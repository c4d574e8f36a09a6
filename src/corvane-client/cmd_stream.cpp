// "stream WINDOW_ID [-frames N] [-out DIR] [-fps N] [-width N] [-quality N]
// [-fixed]": streams one window as a phone does. Every binary frame is
// decoded, acknowledged at once with its number and stamp (frame_ack), and
// written to DIR as frame-NNNNNN.jpg; once a second a line gives the frames,
// bytes and delivery time of that second (the host's own figures as they
// come in "stream_stats"). Ends after N frames, or at an interrupt, with a
// stop of the stream. -fixed asks for the given numbers instead of the
// host's adaptive quality.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "commands.h"
#include "protocol/json.h"
#include "protocol/media_frame.h"
#include "protocol/messages.h"

namespace corvane::cli {

namespace {

volatile std::sig_atomic_t interrupted = 0;
void onInterrupt(int) { interrupted = 1; }

std::uint64_t NowUs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// One second of frames as this client saw them.
struct Second {
  int frames = 0;
  std::uint64_t bytes = 0;
  std::uint64_t deliveryUs = 0;
  std::uint32_t width = 0, height = 0;
};

void PrintSecond(double at, const Second& s, const std::optional<protocol::StreamStats>& host) {
  std::printf("%6.1fs  %3d fps  %8.1f kB/s  %7.1f kB/frame  delivery %6.1f ms  %ux%u", at, s.frames,
              static_cast<double>(s.bytes) / 1024,
              s.frames ? static_cast<double>(s.bytes) / s.frames / 1024 : 0.0,
              s.frames ? static_cast<double>(s.deliveryUs) / s.frames / 1000 : 0.0, s.width,
              s.height);
  if (host) {
    std::printf("  (host: %.1f fps, %.1f kB/frame, delivery %.1f ms)", host->fps,
                host->kb_per_frame, host->delivery_ms);
  }
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int Stream(const Context& ctx, std::span<const std::string> args) {
  std::optional<std::uint32_t> win;
  std::int64_t frames = 0;  // 0: until interrupted
  std::filesystem::path out;
  protocol::StartWindowStreamRequest req;
  req.adaptive_abr = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::optional<std::int64_t> {
      if (i + 1 >= args.size()) return std::nullopt;
      return ParseInt(args[++i]);
    };
    if (a == "-frames" || a == "--frames") {
      auto v = value();
      if (!v || *v < 0) return 2;
      frames = *v;
    } else if (a == "-out" || a == "--out") {
      if (i + 1 >= args.size()) return 2;
      out = args[++i];
    } else if (a == "-fps" || a == "--fps") {
      auto v = value();
      if (!v) return 2;
      req.max_fps = *v;
    } else if (a == "-width" || a == "--width") {
      auto v = value();
      if (!v) return 2;
      req.max_width = *v;
    } else if (a == "-quality" || a == "--quality") {
      auto v = value();
      if (!v) return 2;
      req.quality = *v;
    } else if (a == "-fixed" || a == "--fixed") {
      req.adaptive_abr = false;
    } else if (!win) {
      win = ParseWindowID(a);
      if (!win) return 2;
    } else {
      return 2;
    }
  }
  if (!win) return 2;
  req.window_id = *win;
  if (!out.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    if (ec) return Fail("cannot create " + out.string() + ": " + ec.message());
  }

  auto session = ConnectOrReport(ctx);
  if (!session) return 1;
  if (auto sent =
          session->Send("start_window_stream", "stream", protocol::RawJson{protocol::ToJson(req)});
      !sent) {
    return Fail(sent.error().text);
  }
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);

  const auto started = std::chrono::steady_clock::now();
  auto secondEnds = started + std::chrono::seconds(1);
  Second second;
  std::optional<protocol::StreamStats> hostStats;
  std::int64_t got = 0;
  std::uint64_t totalBytes = 0;
  int status = 0;
  // The host ends a connection that sends nothing for 28 s; an unchanged
  // window sends no frames to acknowledge, so the client pings meanwhile.
  constexpr auto kKeepAliveEvery = std::chrono::seconds(10);
  auto lastSent = started;
  while (!interrupted && (frames == 0 || got < frames)) {
    auto now = std::chrono::steady_clock::now();
    if (now - lastSent >= kKeepAliveEvery) {
      if (auto sent = session->Send("ping", "", protocol::RawJson{"{\"t\":1}"}); !sent) {
        status = Fail(sent.error().text);
        break;
      }
      lastSent = now;
    }
    if (now >= secondEnds) {
      PrintSecond(std::chrono::duration<double>(now - started).count(), second, hostStats);
      // The size stays that of the last frame while none comes.
      second = {.width = second.width, .height = second.height};
      hostStats.reset();
      secondEnds += std::chrono::seconds(1);
      continue;
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(secondEnds - now) +
                std::chrono::milliseconds(1);
    // A wait that may end without a message and leaves the connection open.
    auto ready = session->ReadOrFds({}, wait);
    if (!ready) {
      status = Fail(ready.error().text);
      break;
    }
    if (!ready->message) continue;
    auto* m = &*ready->message;
    if (m->text) {
      auto env = protocol::DecodeEnvelope(std::move(m->data));
      if (!env) continue;
      if (env->type == "error") {
        auto e = protocol::FromJson<protocol::ErrorPayload>(env->payload.text);
        status = Fail(e ? e->code + ": " + e->message : env->payload.text);
        break;
      }
      if (env->type == "stream_stats") {
        hostStats = protocol::FromJson<protocol::StreamStats>(env->payload.text)
                        .value_or(protocol::StreamStats{});
      }
      continue;
    }
    auto f = protocol::DecodeMediaFrame(
        {reinterpret_cast<const std::uint8_t*>(m->data.data()), m->data.size()});
    if (!f) continue;
    const std::uint64_t at = NowUs();
    const protocol::FrameAckPayload ack{.window_id = f->WindowID,
                                        .frame_seq = f->FrameSeq,
                                        .sent_ts_us = f->TimestampUs,
                                        .byte_length = static_cast<std::int64_t>(f->Data.size())};
    if (auto sent = session->Send("frame_ack", "", protocol::RawJson{protocol::ToJson(ack)});
        !sent) {
      status = Fail(sent.error().text);
      break;
    }
    lastSent = std::chrono::steady_clock::now();
    ++got;
    totalBytes += f->Data.size();
    ++second.frames;
    second.bytes += f->Data.size();
    second.deliveryUs += at > f->TimestampUs ? at - f->TimestampUs : 0;
    second.width = f->Width;
    second.height = f->Height;
    if (!out.empty()) {
      char name[32];
      std::snprintf(name, sizeof name, "frame-%06u.jpg", f->FrameSeq);
      std::ofstream file(out / name, std::ios::binary | std::ios::trunc);
      file.write(reinterpret_cast<const char*>(f->Data.data()),
                 static_cast<std::streamsize>(f->Data.size()));
      if (!file) {
        status = Fail("cannot write " + (out / name).string());
        break;
      }
    }
  }
  const protocol::StopWindowStreamRequest stop{.window_id = *win};
  (void)session->Send("stop_window_stream", "", protocol::RawJson{protocol::ToJson(stop)});
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%lld frames, %.1f kB in %.1f s (%.1f fps)\n", static_cast<long long>(got),
              static_cast<double>(totalBytes) / 1024, secs, secs > 0 ? got / secs : 0.0);
  return status;
}

}  // namespace corvane::cli
