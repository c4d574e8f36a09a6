// The fixed pairing code reaches the real process from the command line, a
// file or the environment, and the process list stops showing it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "client/session.h"
#include "e2e/host_process.h"

namespace corvane {
namespace {

using testing::FreshDir;
using ::testing::HasSubstr;
using testing::HostProcess;
using ::testing::Not;

// Each test hands the code to a new host process by a different route, then pairs a fresh device
// to show that the host took it. Where the code could show in the process list, the test also
// reads the arguments back from /proc.
constexpr const char* kPin = "AB2C3D4E";

struct Dirs {
  std::filesystem::path host = FreshDir("pinhost");
  std::filesystem::path phone = FreshDir("pinphone");
  std::filesystem::path pinFile = host.string() + ".pin";
  ~Dirs() {
    std::filesystem::remove_all(host);
    std::filesystem::remove_all(phone);
    std::filesystem::remove(host.string() + ".stderr");
    std::filesystem::remove(pinFile);
  }
};

// Arguments in /proc are separated by NUL bytes, which the returned string keeps.
std::string CmdLine(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Pairs a new device with `code`; answers whether the host took it.
bool Pairs(const HostProcess& h, const std::filesystem::path& phone, const std::string& code) {
  client::Options o;
  o.port = h.port();
  o.configDir = phone;
  o.pin = code;
  o.timeout = std::chrono::milliseconds(8000);
  auto s = client::Session::Connect(o);
  // A connection alone is not enough: requires_pin shows that the host asked for the code.
  return s && (*s)->challenge().requires_pin;
}

TEST(FixedPinE2E, CodeOnTheCommandLineIsWipedFromTheProcessList) {
  Dirs d;
  HostProcess h(d.host, {"-pin", kPin});
  ASSERT_GT(h.port(), 0) << h.banner_failure();
  std::string cmd = CmdLine(h.pid());
  // The explicit length keeps the NUL inside the literal: 4 for "-pin", 1 for the NUL and 8 stars,
  // one per character of kPin, make 13.
  EXPECT_THAT(cmd, HasSubstr(std::string("-pin\0********", 13)));
  EXPECT_THAT(cmd, Not(HasSubstr(kPin)));
  EXPECT_TRUE(Pairs(h, d.phone, kPin));
}

TEST(FixedPinE2E, CodeFromAFile) {
  Dirs d;
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // host starts. Pairing succeeds only if the surrounding blanks and newline are ignored.
  std::ofstream(d.pinFile) << "  " << kPin << "\n";
  HostProcess h(d.host, {"-pin-file", d.pinFile.string()});
  ASSERT_GT(h.port(), 0) << h.banner_failure();
  EXPECT_THAT(h.banner(), HasSubstr("and devices with the fixed pairing code"));
  EXPECT_TRUE(Pairs(h, d.phone, kPin));
}

TEST(FixedPinE2E, CodeFromTheEnvironment) {
  Dirs d;
  // Set before the host starts so that it inherits the variable, and unset afterwards to keep it
  // from later hosts.
  ASSERT_EQ(setenv("CORVANE_PIN", kPin, 1), 0);
  HostProcess h(d.host);
  unsetenv("CORVANE_PIN");
  ASSERT_GT(h.port(), 0) << h.banner_failure();
  EXPECT_THAT(CmdLine(h.pid()), Not(HasSubstr(kPin)));
  EXPECT_TRUE(Pairs(h, d.phone, kPin));
}

TEST(FixedPinE2E, UnreadablePinFileStopsTheStart) {
  Dirs d;
  HostProcess h(d.host, {"-pin-file", d.pinFile.string()});  // never created
  EXPECT_EQ(h.port(), 0);
  EXPECT_EQ(h.Stop(), 1);
  EXPECT_THAT(h.Stderr(), HasSubstr("failed to initialize corvaned: -pin-file: open " +
                                    d.pinFile.string() + ": "));
}

}  // namespace
}  // namespace corvane
