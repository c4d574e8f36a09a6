// Dictated prompts for the coding agent in a terminal session: the answers a
// client sees, and the two steps of Session::SendPrompt for callers that
// wait the pause between them on a timer of their own.
#pragma once

#include <chrono>
#include <string_view>

#include "util/error.h"

namespace corvane::pty {

class Session;

// The pause between the pasted prompt and the carriage return that submits
// it, so the agent has taken the paste in before Enter arrives.
inline constexpr auto kPromptSubmitDelay = std::chrono::milliseconds(200);

inline constexpr std::string_view kPromptEmptyText = "没听到说话";
inline constexpr std::string_view kSessionEndedText = "这个终端已经结束";
inline constexpr std::string_view kNoAgentText = "这个终端里没有 AI 在运行";
inline constexpr std::string_view kAwaitingAnswerText = "它在等你确认，先回答再说话";
inline constexpr std::string_view kNoRecordingsText = "这个会话听不了声音";

// Checks that the session runs an agent that is not waiting for an answer
// and writes the prompt (PromptText of `text`) as one bracketed paste.
Result<> PastePrompt(Session& s, std::string_view text);
// Writes the carriage return that submits a pasted prompt.
Result<> SubmitPrompt(Session& s);

}  // namespace corvane::pty
