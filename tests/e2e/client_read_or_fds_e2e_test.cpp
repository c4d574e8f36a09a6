// The client's wait for "a message or a readable descriptor" against the
// real corvaned: the interactive terminal client's one loop relies on a
// message never being lost when a descriptor or the time-out ends a wait,
// and on writes going out while a read is under way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "client/session.h"
#include "e2e/device_options.h"
#include "e2e/host_process.h"
#include "protocol/message_types.h"

namespace corvane {
namespace {

using testing::FreshDir;
using testing::HostProcess;

constexpr const char* kPin = "AB2C3D4E";

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int p[2];
    if (pipe(p) == 0) {
      r = p[0];
      w = p[1];
    }
  }
  ~Pipe() {
    close(r);
    close(w);
  }
};

class ReadOrFdsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(host_.port(), 0) << host_.banner_failure();
    auto s = client::Session::Connect(testing::DeviceOptions(host_.port(), phone_, kPin));
    ASSERT_TRUE(s) << s.error().text;
    s_ = std::move(*s);
  }
  void TearDown() override {
    s_.reset();
    std::filesystem::remove_all(phone_);
    std::filesystem::remove_all(hostDir_);
    std::filesystem::remove(hostDir_.string() + ".stderr");
  }

  std::filesystem::path hostDir_ = FreshDir("rof-host");
  std::filesystem::path phone_ = FreshDir("rof-phone");
  HostProcess host_{hostDir_, {"-pin", kPin}};
  std::unique_ptr<client::Session> s_;
};

TEST_F(ReadOrFdsE2E, TimeOutKeepsTheConnection) {
  Pipe p;
  const int fds[] = {p.r};
  auto r = s_->ReadOrFds(fds, std::chrono::milliseconds(20));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_FALSE(r->message);
  EXPECT_TRUE(r->fds.empty());
  auto pong = s_->Request(protocol::msg::kPing, "after", protocol::RawJson{"{}"});
  ASSERT_TRUE(pong) << pong.error().text;
  EXPECT_EQ(pong->type, protocol::msg::kPong);
}

TEST_F(ReadOrFdsE2E, ReadableDescriptorEndsTheWaitAndTheMessageStillComes) {
  Pipe p;
  ASSERT_EQ(write(p.w, "x", 1), 1);
  const int fds[] = {p.r};
  // The descriptor is ready at once; the answer to this ping is on its way.
  ASSERT_TRUE(s_->Send(protocol::msg::kPing, "p1", protocol::RawJson{"{}"}));
  auto r = s_->ReadOrFds(fds, std::chrono::seconds(5));
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_EQ(r->fds.size(), 1u);
  EXPECT_EQ(r->fds[0], p.r);
  // Whether or not it came with this wait, the pong arrives exactly once.
  int pongs = r->message ? 1 : 0;
  char c;
  ASSERT_EQ(read(p.r, &c, 1), 1);
  // A second ping, sent while the first read may still be under way.
  ASSERT_TRUE(s_->Send(protocol::msg::kPing, "p2", protocol::RawJson{"{}"}));
  while (pongs < 2) {
    auto m = s_->ReadOrFds(fds, std::chrono::seconds(5));
    ASSERT_TRUE(m) << m.error().text;
    ASSERT_TRUE(m->message) << "a pong went missing";
    EXPECT_TRUE(m->fds.empty());
    ++pongs;
  }
  auto none = s_->ReadOrFds(fds, std::chrono::milliseconds(20));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->message);
}

TEST_F(ReadOrFdsE2E, PlainReadTakesOverAPendingRead) {
  Pipe p;
  ASSERT_EQ(write(p.w, "x", 1), 1);
  const int fds[] = {p.r};
  auto r = s_->ReadOrFds(fds, std::chrono::seconds(5));  // starts a read, ends at once
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->message);
  auto pong = s_->Request(protocol::msg::kPing, "p3", protocol::RawJson{"{}"});
  ASSERT_TRUE(pong) << pong.error().text;
  EXPECT_EQ(pong->request_id, "p3");
}

}  // namespace
}  // namespace corvane
