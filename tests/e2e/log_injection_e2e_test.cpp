// What an unauthenticated device writes into the real process's log: its
// name only quoted, escaped and cut, and a flood of hellos only a bounded
// number of lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "auth/identity.h"
#include "client/session.h"
#include "e2e/host_process.h"

namespace corvane {
namespace {

using testing::FreshDir;
using ::testing::HasSubstr;
using testing::HostProcess;

struct Dirs {
  std::filesystem::path host = FreshDir("loghost");
  std::filesystem::path phone = FreshDir("logphone");
  ~Dirs() {
    std::filesystem::remove_all(host);
    std::filesystem::remove_all(phone);
    std::filesystem::remove(host.string() + ".stderr");
  }
};

const std::string kForgedName =
    "phone\n2026/01/01 00:00:00 forged\x1b[2J" + std::string(10 * 1024, 'x');
constexpr std::size_t kMaxLineBytes = 300;
// The host's budget for lines that unauthenticated peers cause.
constexpr int kLogBurst = 20;
constexpr int kLogPerSecond = 5;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Every line of `log` that a refusal of the forged name wrote.
int RefusalLines(const std::vector<std::string>& log) {
  int n = 0;
  for (auto& l : log) n += l.find("[corvaned] refused ") != std::string::npos;
  return n;
}

bool RefusedByTheGate(const HostProcess& h, const std::filesystem::path& phone) {
  client::Options o;
  o.port = h.port();
  o.configDir = phone;
  o.deviceName = kForgedName;
  o.timeout = std::chrono::milliseconds(8000);
  client::Refusal why;
  return !client::Session::Connect(o, &why) && why.code == "auth_failed";
}

void ExpectNoForgery(const std::vector<std::string>& log) {
  for (const std::string& l : log) {
    EXPECT_FALSE(l.starts_with("2026/01/01 00:00:00 forged")) << "a forged line: " << l;
    EXPECT_EQ(l.find('\x1b'), std::string::npos) << "a raw escape: " << l.substr(0, 80);
    EXPECT_LE(l.size(), kMaxLineBytes) << l.substr(0, 80);
  }
}

TEST(LogInjectionE2E, DeviceNameIsQuotedEscapedAndCut) {
  Dirs d;
  HostProcess h(d.host);  // no code: the gate refuses the unknown device and says so
  ASSERT_GT(h.port(), 0) << h.banner_failure();
  ASSERT_TRUE(RefusedByTheGate(h, d.phone));
  auto log = Lines(h.Stderr());
  ASSERT_EQ(RefusalLines(log), 1) << h.Stderr().substr(0, 2000);
  ExpectNoForgery(log);
  EXPECT_THAT(h.Stderr(), HasSubstr(R"(refused "phone\n2026/01/01 00:00:00 forged\x1b[2Jxxxx)"));
  EXPECT_THAT(h.Stderr(), HasSubstr("... (" + std::to_string(kForgedName.size()) + " bytes)"));
}

TEST(LogInjectionE2E, AFloodOfHellosWritesABoundedNumberOfLines) {
  Dirs d;
  HostProcess h(d.host);
  ASSERT_GT(h.port(), 0) << h.banner_failure();
  // Several devices at once, as a flood would come.
  constexpr int kDevices = 10, kHellosEach = 50;
  std::vector<std::filesystem::path> phones;
  for (int i = 0; i < kDevices; ++i) {
    phones.push_back(FreshDir("logflood" + std::to_string(i)));
    ASSERT_TRUE(client::LoadClientIdentity(phones.back()));
  }
  std::atomic<int> refused{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kDevices; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kHellosEach; ++i) refused += RefusedByTheGate(h, phones[t]);
    });
  }
  for (auto& t : threads) t.join();
  const auto took = std::chrono::steady_clock::now() - start;
  for (auto& p : phones) std::filesystem::remove_all(p);
  EXPECT_EQ(refused, kDevices * kHellosEach);

  auto log = Lines(h.Stderr());
  ExpectNoForgery(log);
  const int lines = RefusalLines(log);
  // The bucket lets a burst through and refills at a fixed rate; one more
  // line for rounding. However long the run took, far fewer than one line
  // per hello.
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(took).count();
  EXPECT_LE(lines, kLogBurst + kLogPerSecond * seconds + 1);
  EXPECT_GE(lines, kLogBurst);
  EXPECT_LT(lines, kDevices * kHellosEach);
  RecordProperty("refusal_lines", lines);
  RecordProperty(
      "run_ms",
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

}  // namespace
}  // namespace corvane
