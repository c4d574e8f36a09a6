// Session::SendPrompt and Session::SendVoice: prompts reach the agent as a
// bracketed paste (so line breaks and shell characters in the text are taken
// as text) followed by Enter; recordings are not taken here.
#include <string>
#include <thread>

#include "pty/agent_screen.h"
#include "pty/prompt.h"
#include "pty/session.h"

namespace corvane::pty {

namespace {

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

}  // namespace

Result<> PastePrompt(Session& s, std::string_view text) {
  const std::string prompt = PromptText(text);
  if (prompt.empty()) return Fail(std::string(kPromptEmptyText));
  const protocol::TermSessionInfo info = s.Info();
  if (!info.running) return Fail(std::string(kSessionEndedText));
  if (info.voice.empty()) return Fail(std::string(kNoAgentText));
  if (info.ai_status == kAIStatusApproval) return Fail(std::string(kAwaitingAnswerText));
  // PromptText left no escape byte, so the text cannot end the paste early.
  std::string paste;
  paste.reserve(kPasteStart.size() + prompt.size() + kPasteEnd.size());
  paste.append(kPasteStart).append(prompt).append(kPasteEnd);
  return s.WriteInput(paste);
}

Result<> SubmitPrompt(Session& s) { return s.WriteInput(std::string_view("\r")); }

// Blocks its caller for the pause: call it off the event loops (the agent
// voice messages wait on a timer instead, through the two steps).
Result<> Session::SendPrompt(std::string_view text) {
  if (auto r = PastePrompt(*this, text); !r) return r;
  std::this_thread::sleep_for(kPromptSubmitDelay);
  return SubmitPrompt(*this);
}

Result<> Session::SendVoice(protocol::Bytes audio, std::string_view ext) {
  (void)audio;
  (void)ext;  // "." + the recording's format; no recording is used here
  if (!Info().running) return Fail(std::string(kSessionEndedText));
  return Fail(std::string(kNoRecordingsText));
}

}  // namespace corvane::pty
