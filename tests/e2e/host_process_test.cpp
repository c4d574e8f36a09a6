// The banner reader of the end-to-end harness: it must give up on a host
// that stays silent instead of blocking the suite.
#include "e2e/host_process.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::ReadBanner;

const std::string kEq(58, '=');
const std::string kBanner = kEq + "\n  corvaned Host Service (linux/arm64)\n" + kEq +
                            "\n  Listen Port   : 40123\n  Headless CLI  : Ready\n" + kEq + "\n";

// A pipe whose write end the test holds.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
  void Write(const std::string& s) {
    ASSERT_EQ(write(fds[1], s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  void CloseWriter() {
    close(fds[1]);
    fds[1] = -1;
  }
};

TEST(ReadBanner, StopsAfterTheThirdRuleAndKeepsTheRest) {
  Pipe p;
  p.Write(kBanner + "2026/01/01 00:00:00 more\npartial");
  auto r = ReadBanner(p.fds[0], 5s);
  EXPECT_EQ(r.failure, "");
  EXPECT_EQ(r.banner, kBanner);
  EXPECT_EQ(r.port, 40123);
  EXPECT_EQ(r.after, "2026/01/01 00:00:00 more\npartial");
}

TEST(ReadBanner, GivesUpOnASilentHost) {
  Pipe p;  // the writer stays open and says nothing
  p.Write(kEq + "\n  corvaned Host Ser");
  auto r = ReadBanner(p.fds[0], 50ms);
  EXPECT_EQ(r.failure, "no banner within 50 ms");
  EXPECT_EQ(r.port, 0);
  EXPECT_EQ(r.banner, kEq + "\n  corvaned Host Ser");
}

TEST(ReadBanner, ReportsOutputThatEndsEarly) {
  Pipe p;
  p.Write(kEq + "\n  Listen Port   : 7\n");
  p.CloseWriter();
  auto r = ReadBanner(p.fds[0], 5s);
  EXPECT_EQ(r.failure, "the output ended before the banner did");
  EXPECT_EQ(r.port, 0);  // an unfinished banner gives no port to connect to
}

}  // namespace
}  // namespace corvane
