#include "util/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::util {
namespace {

struct QuoteCase {
  std::string name;
  std::string in;
  std::size_t max = 48;
  std::string want;
};

TEST(QuoteUntrusted, EscapesLikeGoAndCutsAtACharacter) {
  const std::string long64(64, 'a');
  const QuoteCase cases[] = {
      {.name = "Plain", .in = "Pixel 8", .want = "\"Pixel 8\""},
      {.name = "Empty", .in = "", .want = "\"\""},
      {.name = "ForgedLine",
       .in = "x\n2026/01/01 00:00:00 admitted",
       .want = "\"x\\n2026/01/01 00:00:00 admitted\""},
      {.name = "TerminalEscape", .in = "\x1b[2J\x1b]0;t\x07", .want = "\"\\x1b[2J\\x1b]0;t\\a\""},
      {.name = "QuoteAndBackslash", .in = "a\"b\\c", .want = "\"a\\\"b\\\\c\""},
      {.name = "CarriageReturnTabDelete", .in = "\r\t\x7f", .want = "\"\\r\\t\\x7f\""},
      {.name = "InvalidUTF8", .in = "\xff\xc3(", .want = "\"\\xff\\xc3(\""},
      {.name = "PrintableUnicodeKept",
       .in = "\xe5\xbc\xa0\xe4\xb8\x89\xe7\x9a\x84 iPhone \xf0\x9f\x93\xb1",
       .want = "\"\xe5\xbc\xa0\xe4\xb8\x89\xe7\x9a\x84 iPhone \xf0\x9f\x93\xb1\""},
      {.name = "InvisibleUnicodeEscaped",
       .in = "\xe2\x80\xae\xe2\x80\x8b\xc2\x85",  // RLO, zero width space, NEL
       .want = "\"\\u202e\\u200b\\u0085\""},
      {.name = "ExactlyAtTheLimit",
       .in = std::string(48, 'a'),
       .want = "\"" + std::string(48, 'a') + "\""},
      {.name = "CutWithLength",
       .in = long64,
       .want = "\"" + std::string(48, 'a') + "\"... (64 bytes)"},
      {.name = "CutBeforeASplitCharacter",
       .in = "ab\xe2\x82\xac"
             "cd",  // the euro sign would straddle the limit
       .max = 4,
       .want = "\"ab\"... (7 bytes)"},
      {.name = "CutAfterAWholeCharacter",
       .in = "ab\xe2\x82\xac"
             "cd",
       .max = 5,
       .want = "\"ab\xe2\x82\xac\"... (7 bytes)"},
      {.name = "CutCountsInputNotEscapes",
       .in = "\n\n\n\n\n",
       .max = 2,
       .want = "\"\\n\\n\"... (5 bytes)"},
      {.name = "CutInvalidBytesOneEach",
       .in = "\xff\xfe\xfd",
       .max = 2,
       .want = "\"\\xff\\xfe\"... (3 bytes)"},
      {.name = "ZeroLimit", .in = "a", .max = 0, .want = "\"\"... (1 bytes)"},
  };
  for (const QuoteCase& c : cases) {
    EXPECT_EQ(QuoteUntrusted(c.in, c.max), c.want) << c.name;
    EXPECT_EQ(QuoteUntrusted(c.in, c.max).find_first_of("\n\r\x1b"), std::string::npos) << c.name;
  }
}

TEST(Quote, MatchesStrconvQuote) {
  EXPECT_EQ(Quote("a\"b\\\t\x01\xff\xe2\x80\xa8\xc3\xa9"),
            "\"a\\\"b\\\\\\t\\x01\\xff\\u2028\xc3\xa9\"");
  EXPECT_EQ(Quote("\xf3\xa0\x80\x81"), "\"\\U000e0001\"");  // a tag character, beyond the BMP
  EXPECT_EQ(Quote("\xed\xa0\x80"), "\"\\xed\\xa0\\x80\"");  // a surrogate is invalid UTF-8
}

}  // namespace
}  // namespace corvane::util
