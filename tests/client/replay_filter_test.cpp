#include "client/replay_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::client {
namespace {

TEST(StripTerminalQueries, DropsWhatMakesTheTerminalAnswerAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain text", "hello\r\nworld", "hello\r\nworld"},
      {"cursor position report", "a\x1b[6nb", "ab"},
      {"status report", "\x1b[5n", ""},
      {"private status report", "x\x1b[?6n", "x"},
      {"primary device attributes", "\x1b[c\x1b[0c", ""},
      {"secondary device attributes", "vi\x1b[>c!", "vi!"},
      {"terminal version", "\x1b[>0q", ""},
      {"mode report", "\x1b[?2004$p", ""},
      {"window size report", "\x1b[18t\x1b[14;2t", ""},
      {"window resize is kept", "\x1b[8;24;80t", "\x1b[8;24;80t"},
      {"osc colour query, BEL", "\x1b]11;?\x07z", "z"},
      {"osc colour query, ST", "\x1b]10;?\x1b\\", ""},
      {"osc palette query", "\x1b]4;1;?\x07", ""},
      {"osc title is kept", "\x1b]0;title\x07", "\x1b]0;title\x07"},
      {"dcs settings query", "\x1bP$qm\x1b\\", ""},
      {"dcs capability query", "\x1bP+q544e\x1b\\", ""},
      {"dcs other is kept", "\x1bP1$r0m\x1b\\", "\x1bP1$r0m\x1b\\"},
      {"colours and cursor moves are kept", "\x1b[1;31mred\x1b[0m\x1b[2J\x1b[H\x1b[?1049h",
       "\x1b[1;31mred\x1b[0m\x1b[2J\x1b[H\x1b[?1049h"},
      {"line position is kept", "\x1b[5d\x1b[3n", "\x1b[5d\x1b[3n"},
      {"other escapes are kept",
       "\x1b"
       "7\x1b"
       "8\x1b(B",
       "\x1b"
       "7\x1b"
       "8\x1b(B"},
      {"cut off at the end", "ok\x1b[6", "ok\x1b[6"},
      {"unterminated osc kept", "\x1b]11;?", "\x1b]11;?"},
      {"lone escape at the end", "end\x1b", "end\x1b"},
  };
  for (const auto& c : cases) EXPECT_EQ(StripTerminalQueries(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace corvane::client
