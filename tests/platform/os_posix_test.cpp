// The POSIX side of the operating-system facts: the open-file limit.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "platform/os/os.h"

namespace corvane::platform::os {
namespace {

class FileLimitTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0); }
  void TearDown() override { setrlimit(RLIMIT_NOFILE, &saved_); }
  static rlimit current() {
    rlimit l{};
    getrlimit(RLIMIT_NOFILE, &l);
    return l;
  }
  rlimit saved_{};
};

TEST_F(FileLimitTest, RaisesTheSoftLimitToTheHardOne) {
  if (saved_.rlim_max == RLIM_INFINITY || saved_.rlim_max < 64) {
    GTEST_SKIP() << "hard limit " << saved_.rlim_max;
  }
  rlimit lowered = saved_;
  lowered.rlim_cur = 32;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

  auto got = RaiseFileLimit();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, saved_.rlim_max);
  EXPECT_EQ(current().rlim_cur, saved_.rlim_max);
  EXPECT_EQ(current().rlim_max, saved_.rlim_max);
}

TEST_F(FileLimitTest, AtTheHardLimitChangesNothing) {
  if (saved_.rlim_max == RLIM_INFINITY) GTEST_SKIP() << "no hard limit";
  rlimit atHard = saved_;
  atHard.rlim_cur = saved_.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &atHard), 0);
  EXPECT_EQ(RaiseFileLimit(), std::optional<std::uint64_t>(saved_.rlim_max));
  EXPECT_EQ(current().rlim_cur, saved_.rlim_max);
}

}  // namespace
}  // namespace corvane::platform::os
