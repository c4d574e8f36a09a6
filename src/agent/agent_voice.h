// "agent_voice": a dictated prompt for a coding agent, into a terminal
// session (as a bracketed paste followed by Enter) or into a window of the
// host (typed as text). Speech recognition happens on the client: a
// recording is answered with need_text.
//
// Each request runs as a task of its own on the connection's loop, so the
// pause between paste and Enter (a timer) never holds up the reader; the
// window path asks the provider on the pool. Every request is answered with
// one "agent_voice_result" naming the request's id (no request_id); failures
// carry their text in `error` and never become an "error" envelope.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "conn/feature.h"
#include "protocol/messages.h"
#include "pty/prompt.h"

namespace corvane::pty {
class Manager;
}

namespace corvane::agent {

inline constexpr std::size_t kMaxRecordingBytes = 3 * 1024 * 1024;

inline constexpr std::string_view kRecordingTooLongText = "录音太长，分几段说";
inline constexpr std::string_view kNoSuchTerminalText = "没有这个终端";
inline constexpr std::string_view kScreenLockedText = "电脑锁着，先解锁";
inline constexpr std::string_view kTypingFailedPrefix = "没能填进去：";

class AgentVoiceFeature final : public conn::Feature {
 public:
  explicit AgentVoiceFeature(const conn::FeatureContext& ctx);
  // `submitDelay` replaces the pause between paste and Enter (tests).
  AgentVoiceFeature(const conn::FeatureContext& ctx, std::chrono::milliseconds submitDelay);

 private:
  boost::asio::awaitable<void> run(const conn::Request<protocol::AgentVoice>& r);
  boost::asio::awaitable<protocol::AgentVoiceResult> sessionVoice(const protocol::AgentVoice& v);

  conn::Session& s_;
  const conn::Services& svc_;
  const std::chrono::milliseconds submitDelay_;
};

// A prompt to window `v.window_id`: typed through the provider's input as
// `ime_text` when the host knows a text field has the focus or `v.force` is
// set. Blocks on the provider: call it off the event loops.
protocol::AgentVoiceResult windowVoice(const conn::Services& svc, const protocol::AgentVoice& v);

}  // namespace corvane::agent
