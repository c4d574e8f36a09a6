// Agent status from scripted terminal screens, and the one-line prompt form.
#include "pty/agent_screen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::pty {
namespace {

using ::testing::ElementsAre;

std::string lines(int n, const std::string& prefix) {
  std::string out;
  for (int i = 0; i < n; ++i) out += prefix + std::to_string(i) + "\r\n";
  return out;
}

struct ScreenCase {
  const char* name;
  std::string output;
  std::string_view status;
  bool found;
};

TEST(ClassifyAgentScreen, ScriptedScreens) {
  const std::string esc = "\x1b";
  const std::vector<ScreenCase> cases = {
      {"approval above the interrupt hint",
       "╭──────╮\r\n│ Do You Want To PROCEED?\r\n│ ❯ 1. Yes\r\n│   2. No\r\n" + esc +
           "[2K esc to interrupt\r\n",
       kAIStatusApproval, true},
      {"menu line alone", "Edit file?\r\n› 1. Yes, allow\r\n", kAIStatusApproval, true},
      {"plain shell question", "$ rm -ri x\r\nremove x? [Y/n] ", kAIStatusApproval, true},
      {"chinese approval", "需要你确认：删除这些文件\r\n", kAIStatusApproval, true},
      {"approval scrolled to line 30 still counts",
       "Do you want to run this?\r\n" + lines(29, "out "), kAIStatusApproval, true},
      {"approval beyond 30 lines no longer counts",
       "Do you want to run this?\r\n" + lines(30, "out "), kAIStatusIdle, false},
      {"interrupt hint in the last lines", "✢ Reading files… (12s · esc to interrupt)\r\n> \r\n",
       kAIStatusWorking, true},
      {"interrupt hint 8 lines up", "esc to interrupt\r\n" + lines(7, "l"), kAIStatusWorking, true},
      {"interrupt hint scrolled past the last 8 lines", "esc to interrupt\r\n" + lines(8, "l"),
       kAIStatusIdle, false},
      {"upper-case working text", "THINKING...\r\n", kAIStatusWorking, true},
      {"title spinner", esc + "]0;⠙ claude\x07" + "plain text\r\n> ", kAIStatusWorking, true},
      {"title spinner after blanks, ended by ST", esc + "]2;   ✳ task" + esc + "\\$ ",
       kAIStatusWorking, true},
      {"last title wins", esc + "]0;⠙ busy\x07" + esc + "]0;done\x07$ ", kAIStatusIdle, false},
      {"spinner past the first 8 title bytes", esc + "]0;project ⠙\x07$ ", kAIStatusIdle, false},
      {"other commands set no title", esc + "]7;file:///home/u\x07$ ", kAIStatusIdle, false},
      {"unterminated title is ignored", esc + "]0;⠙ cut", kAIStatusIdle, false},
      {"line spinner", "⠹ Compiling\r\n", kAIStatusWorking, true},
      {"line spinner after a cursor move", "old" + esc + "[3;1H⠼ Working on it", kAIStatusWorking,
       true},
      {"rewritten line keeps only its final text", "thinking...\rDone.       \r\n$ ", kAIStatusIdle,
       false},
      {"rewritten line ending in its line ending", "50%\rDo you want to proceed? [y/n]\r\n",
       kAIStatusApproval, true},
      {"words drawn with cursor moves", "esc" + esc + "[1Cto" + esc + "[1Cinterrupt", kAIStatusIdle,
       false},
      {"colours do not split a pattern line", esc + "[1mThinking…" + esc + "[0m\r\n",
       kAIStatusWorking, true},
      {"idle agent prompt", "╭─────╮\r\n│ >   │\r\n╰─────╯\r\n  ? for shortcuts\r\n", kAIStatusIdle,
       false},
      {"empty output", "", kAIStatusIdle, false},
  };
  for (const auto& c : cases) {
    AgentScreen got = ClassifyAgentScreen(c.output);
    EXPECT_EQ(got.status, c.status) << c.name;
    EXPECT_EQ(got.found, c.found) << c.name;
  }
}

TEST(ScreenLines, SplitsTrimsAndKeepsTheLast) {
  const std::string esc = "\x1b";
  struct Case {
    const char* name;
    std::string output;
    std::size_t max;
    std::vector<std::string> want;
    std::string title;
  };
  const std::vector<Case> cases = {
      {"cursor moves split words",
       "a" + esc + "[5Cb" + esc + "[?25lc" + esc + "[1;2Hd",
       30,
       {"a", "b", "c", "d"},
       ""},
      {"charset and keypad escapes split",
       "a" + esc + "(Bb" + esc + "=c" + esc + "7d" + esc + "8e",
       30,
       {"a", "b", "c", "d", "e"},
       ""},
      {"an escape that is no sequence stays", "a" + esc + "[\x01z", 30, {"a" + esc + "[\x01z"}, ""},
      {"carriage returns", "one\r\n\rtwo\r\nold\rnew\r\r\n  \r\n", 30, {"one", "two", "new"}, ""},
      {"commands removed, title kept",
       "x" + esc + "]0;T1\x07y" + esc + "]8;;http://a\x07z",
       30,
       {"xyz"},
       "T1"},
      {"an escape between command and sequence", esc + esc + "]0;t\x07[Aq", 30, {"q"}, "t"},
      {"last n", "1\n2\n3\n4\n", 2, {"3", "4"}, ""},
      {"unicode blanks trimmed", "\xE3\x80\x80 ok \xC2\xA0\n", 30, {"ok"}, ""},
      {"other characters at the ends stay",
       "\xE2\x80\x83│ x │\xE2\x80\xA9\n\xFF"
       "a\xE2\x80\n",
       30,
       {"│ x │",
        "\xFF"
        "a\xE2\x80"},
       ""},
  };
  for (const auto& c : cases) {
    ScreenLines got = screenLines(c.output, c.max);
    EXPECT_EQ(got.lines, c.want) << c.name;
    EXPECT_EQ(got.title, c.title) << c.name;
  }
}

TEST(PromptText, OneLineOfWords) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"fix\nthe  bug\t", "fix the bug"},
      {"  \r\n\t ", ""},
      // An escape byte can never end the bracketed paste early.
      {"a\x1b[201~b", "a [201~b"},
      {"del\x7f"
       "c1\xC2\x85"
       "x\xC2\x9B"
       "y",
       "del c1 x y"},
      {"全角\xE3\x80\x80空格", "全角 空格"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {"cut \xE4\xBD", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"😀 ok", "😀 ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(PromptText(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace corvane::pty
