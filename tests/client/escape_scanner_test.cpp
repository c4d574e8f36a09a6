#include "client/escape_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::client {
namespace {

struct Case {
  const char* name;
  std::vector<std::string> reads;  // the input as it arrives, read by read
  std::string sent;                // everything passed on, in order
  bool detach;
};

class EscapeScannerTest : public ::testing::TestWithParam<Case> {};

TEST_P(EscapeScannerTest, PassesOnAndDetaches) {
  const Case& c = GetParam();
  EscapeScanner sc;
  std::string sent;
  bool detach = false;
  for (const auto& r : c.reads) {
    auto out = sc.Feed(r);
    sent += out.send;
    if (out.detach) {
      detach = true;
      break;
    }
  }
  EXPECT_EQ(sent, c.sent);
  EXPECT_EQ(detach, c.detach);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeScannerTest,
    ::testing::Values(Case{"first_input", {"~."}, "", true},
                      Case{"after_return", {"ls\r~."}, "ls\r", true},
                      Case{"after_newline", {"ls\n~.rest"}, "ls\n", true},
                      Case{"split_between_reads", {"ls\r~", ".", "never"}, "ls\r", true},
                      Case{"mid_line_tilde_passes", {"a~.b"}, "a~.b", false},
                      Case{"double_tilde_sends_one", {"\r~~."}, "\r~.", false},
                      Case{"tilde_then_other", {"~x"}, "~x", false},
                      Case{"tilde_then_return_keeps_line_start", {"~\r~."}, "~\r", true},
                      Case{"held_tilde_waits", {"~"}, "", false},
                      Case{"plain_bytes", {"echo hi\r", "\x03"}, "echo hi\r\x03", false},
                      Case{"control_bytes_are_not_line_starts", {"\x1b~."}, "\x1b~.", false}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace corvane::client
