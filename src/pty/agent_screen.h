// What a coding agent in a terminal is doing, read off the tail of the
// terminal's output, and the clean form of a spoken prompt.
//
// Pure functions on bytes, no locks, no I/O: callers hand in a copy of the
// output tail (at most 8 KiB), so they may run on any thread. The patterns
// are plain substring searches after ASCII lower-casing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::pty {

// The AIStatus values of a session or window.
inline constexpr std::string_view kAIStatusApproval = "approval";  // waits for a yes/no answer
inline constexpr std::string_view kAIStatusWorking = "working";    // busy
inline constexpr std::string_view kAIStatusIdle = "idle";          // nothing detected

// How many lines of the screen the classification reads, and how many of the
// last ones count for the busy signs.
inline constexpr std::size_t kClassifyLines = 30;
inline constexpr std::size_t kWorkingLines = 8;

struct ScreenLines {
  std::vector<std::string> lines;  // oldest first, each trimmed, none empty
  std::string title;               // of the last window-title sequence; empty if none
};

// The visible text lines of terminal output: operating-system commands
// removed, every cursor movement and other control sequence a line break, a
// line rewritten after a carriage return reduced to its final text. Keeps the
// last `maxLines` lines.
ScreenLines screenLines(std::string_view output, std::size_t maxLines);

struct AgentScreen {
  std::string_view status;  // one of the kAIStatus values
  bool found = false;       // true for approval and working, false for idle
};

// Classifies the tail of a session's output.
AgentScreen ClassifyAgentScreen(std::string_view output);

// A prompt as one line: every control character (C0, DEL, C1; line breaks and
// tabs included) becomes a space, runs of white space become one space, and
// the ends are trimmed. Invalid UTF-8 becomes U+FFFD, so the result is
// always valid UTF-8 and never holds an escape byte.
std::string PromptText(std::string_view text);

}  // namespace corvane::pty
