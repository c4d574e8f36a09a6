#include "util/text.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::util {
namespace {

TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {.in = "", .want = ""},
      {.in = " \t\r\n", .want = ""},
      {.in = "  a b  ", .want = "a b"},
      {.in = "\xC2\xA0stun:x\xE3\x80\x80", .want = "stun:x"},    // NBSP, ideographic space
      {.in = "\xE2\x80\xA8x\xE2\x80\x8A\xC2\x85", .want = "x"},  // U+2028, U+200A, U+0085
      {.in = "x\xE2\x80\x8B", .want = "x\xE2\x80\x8B"},          // zero width space is kept
      {.in = "\xFF x \xFF", .want = "\xFF x \xFF"},              // invalid bytes are kept
      {.in = "a\xE2\x80\x80"
             "b",
       .want = "a\xE2\x80\x80"
               "b"},  // inner space kept
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace corvane::util
