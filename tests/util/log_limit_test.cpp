#include "util/log_limit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::util {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

const SysTime kT0 = SysTime(std::chrono::seconds(1'700'000'000));

struct Step {
  std::chrono::milliseconds at;  // since kT0
  int lines;                     // lines that want out at that moment
  int written;                   // how many of them the bucket lets through
  std::uint64_t reported;        // the suppressed count on the first written one
};

struct BucketCase {
  std::string name;
  LogRules rules;
  std::vector<Step> steps;
};

TEST(LogBucket, BurstThenSteadyRate) {
  const BucketCase cases[] = {
      {.name = "BurstOfTwentyThenRefused",
       .rules = {},
       .steps = {{.at = 0ms, .lines = 25, .written = 20, .reported = 0}}},
      {.name = "OneLinePerFifthOfASecond",
       .rules = {},
       .steps = {{.at = 0ms, .lines = 30, .written = 20, .reported = 0},
                 {.at = 199ms, .lines = 1, .written = 0, .reported = 0},
                 {.at = 200ms, .lines = 3, .written = 1, .reported = 11},
                 {.at = 1200ms, .lines = 9, .written = 5, .reported = 2}}},
      {.name = "RefillStopsAtTheBurst",
       .rules = {},
       .steps = {{.at = 0ms, .lines = 20, .written = 20, .reported = 0},
                 {.at = 3600s, .lines = 25, .written = 20, .reported = 0}}},
      {.name = "OtherRules",
       .rules = {.burst = 2, .per_second = 1},
       .steps = {{.at = 0ms, .lines = 3, .written = 2, .reported = 0},
                 {.at = 999ms, .lines = 1, .written = 0, .reported = 0},
                 {.at = 1000ms, .lines = 2, .written = 1, .reported = 2}}},
      {.name = "ClockGoingBackIsNoTimePassed",
       .rules = {},
       .steps = {{.at = 10s, .lines = 20, .written = 20, .reported = 0},
                 {.at = 5s, .lines = 1, .written = 0, .reported = 0},
                 {.at = 5200ms, .lines = 2, .written = 1, .reported = 1}}},
  };
  for (const BucketCase& c : cases) {
    LogBucket b(c.rules);
    for (std::size_t s = 0; s < c.steps.size(); ++s) {
      const Step& st = c.steps[s];
      int written = 0;
      std::uint64_t reported = 0;
      for (int i = 0; i < st.lines; ++i) {
        LogBucket::Verdict v = b.Take(kT0 + st.at);
        if (v.write && written++ == 0) reported = v.suppressed;
        if (!v.write) {
          EXPECT_EQ(v.suppressed, 0u);
        }
      }
      EXPECT_EQ(written, st.written) << c.name << " step " << s;
      EXPECT_EQ(reported, st.reported) << c.name << " step " << s;
    }
  }
}

// Counts how often it is formatted.
struct Counted {
  int* n;
};

}  // namespace
}  // namespace corvane::util

template <>
struct fmt::formatter<corvane::util::Counted> : fmt::formatter<std::string_view> {
  auto format(const corvane::util::Counted& c, format_context& ctx) const {
    ++*c.n;
    return fmt::formatter<std::string_view>::format("dev", ctx);
  }
};

namespace corvane::util {
namespace {

struct Captured {
  std::mutex mu;
  std::vector<std::string> lines;
  LogLimiter::Sink Sink() {
    return [this](std::string_view l) {
      std::lock_guard lock(mu);
      lines.emplace_back(l);
    };
  }
};

TEST(LogfLimited, DropsTheFloodAndCountsItOnTheNextLine) {
  FakeClock clock(kT0);
  Captured out;
  LogLimiter lim(clock, {.burst = 2, .per_second = 1}, out.Sink());
  int formatted = 0;
  for (int i = 0; i < 5; ++i) LogfLimited(lim, "hello from {} #{}", Counted{&formatted}, i);
  EXPECT_EQ(formatted, 2);  // a dropped line costs no formatting
  clock.Advance(1s);
  LogfLimited(lim, "hello from {} #{}", Counted{&formatted}, 5);
  LogfLimited(lim, "refused");
  EXPECT_THAT(out.lines, ElementsAre("hello from dev #0", "hello from dev #1",
                                     "hello from dev #5 (3 earlier lines suppressed)"));
}

TEST(LogfLimited, ThreadsShareOneBucket) {
  FakeClock clock(kT0);
  Captured out;
  LogLimiter lim(clock, {}, out.Sink());
  constexpr int kThreads = 8, kEach = 500;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) LogfLimited(lim, "line");
      });
    }
  }
  EXPECT_EQ(out.lines.size(), 20u);
  clock.Advance(200ms);
  LogfLimited(lim, "after");
  ASSERT_EQ(out.lines.size(), 21u);
  EXPECT_EQ(out.lines.back(),
            "after (" + std::to_string(kThreads * kEach - 20) + " earlier lines suppressed)");
}

}  // namespace
}  // namespace corvane::util
