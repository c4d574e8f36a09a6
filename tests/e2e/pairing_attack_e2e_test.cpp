// Guessing the fixed pairing code against the real process: many handshakes
// at once from one address get no more challenges than the guesses that
// address has, and the lock-out of one address leaves the others free.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <latch>
#include <regex>
#include <thread>

#include "auth/identity.h"
#include "client/session.h"
#include "e2e/host_process.h"

namespace corvane {
namespace {

using testing::FreshDir;
using testing::HostProcess;

constexpr const char* kPin = "2345";
constexpr int kGuessesPerAddress = 5;
constexpr std::chrono::seconds kWindow{30};

// "配对码错误次数太多，请 N 秒后再试" with N from 1 to the window.
bool IsWaitText(const std::string& text) {
  static const std::regex re("配对码错误次数太多，请 ([0-9]+) 秒后再试");
  std::smatch m;
  if (!std::regex_match(text, m, re)) return false;
  const int seconds = std::stoi(m[1].str());
  return seconds >= 1 && seconds <= kWindow.count();
}

// One device identity per guess, as an attacker would make them.
struct Devices {
  explicit Devices(int n) {
    for (int i = 0; i < n; ++i) {
      dirs.push_back(FreshDir("guesser" + std::to_string(i)));
      ok = ok && client::LoadClientIdentity(dirs.back()).has_value();
    }
  }
  ~Devices() {
    for (auto& d : dirs) std::filesystem::remove_all(d);
  }
  std::vector<std::filesystem::path> dirs;
  bool ok = true;
};

struct HostDir {
  std::filesystem::path path = FreshDir("pairhost");
  ~HostDir() {
    std::filesystem::remove_all(path);
    std::filesystem::remove(path.string() + ".stderr");
  }
};

client::Options Opts(const HostProcess& h, const std::filesystem::path& dir, std::string pin,
                     std::string source = "127.0.0.1") {
  client::Options o;
  o.port = h.port();
  o.configDir = dir;
  o.pin = std::move(pin);
  o.localAddress = std::move(source);
  o.timeout = std::chrono::milliseconds(8000);
  return o;
}

std::string WrongCode(int i) { return fmt::format("9{:03}", i); }

struct Outcome {
  bool challenged = false;
  bool admitted = false;
  client::Refusal why;
};

TEST(PairingAttackE2E, ParallelGuessesFromOneAddressGetFiveChallengesAndTheRightCodeNoEntry) {
  HostDir hd;
  HostProcess h(hd.path, {"-pin", kPin});
  ASSERT_GT(h.port(), 0) << h.banner_failure();
  constexpr int kWrong = 39;
  Devices devs(kWrong + 1);
  ASSERT_TRUE(devs.ok);

  // Every wrong guess gets its first answer before any challenge is
  // answered, so the challenges handed out are all outstanding at once.
  std::latch firstAnswers(kWrong);
  std::latch answerNow(1);
  std::vector<Outcome> out(kWrong);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWrong; ++i) {
    threads.emplace_back([&, i] {
      auto o = Opts(h, devs.dirs[i], WrongCode(i));
      o.onChallenge = [&](const protocol::HelloChallenge&) {
        out[i].challenged = true;
        firstAnswers.count_down();
        answerNow.wait();
      };
      out[i].admitted = client::Session::Connect(o, &out[i].why).has_value();
      if (!out[i].challenged) firstAnswers.count_down();
    });
  }
  firstAnswers.wait();

  // The right code comes late, while the address has no guess left.
  client::Refusal late;
  auto right = client::Session::Connect(Opts(h, devs.dirs[kWrong], kPin), &late);
  answerNow.count_down();
  for (auto& t : threads) t.join();

  EXPECT_FALSE(right) << "the right code got in during the lock-out";
  EXPECT_FALSE(late.challenge);
  EXPECT_EQ(late.code, "auth_failed");
  EXPECT_TRUE(IsWaitText(late.message)) << late.message;

  int challenged = 0, waitTold = 0;
  for (int i = 0; i < kWrong; ++i) {
    SCOPED_TRACE("guess " + std::to_string(i));
    EXPECT_FALSE(out[i].admitted);
    if (out[i].challenged) {
      ++challenged;
      EXPECT_EQ(out[i].why.message, "the host did not accept the pairing code");
    } else if (!out[i].why.code.empty()) {
      // Refused in the clear, before any challenge.
      ++waitTold;
      EXPECT_EQ(out[i].why.code, "auth_failed");
      EXPECT_TRUE(IsWaitText(out[i].why.message)) << out[i].why.message;
    }
    // Otherwise closed unanswered: more connections than one address may
    // hold before admission.
  }
  EXPECT_EQ(challenged, kGuessesPerAddress);
  EXPECT_GE(waitTold, 1);

  // The guesses spent on abandoned or wrong answers are not given back.
  client::Refusal after;
  EXPECT_FALSE(client::Session::Connect(Opts(h, devs.dirs[kWrong], kPin), &after));
  EXPECT_TRUE(IsWaitText(after.message)) << after.message;
  EXPECT_THAT(h.Stderr(), ::testing::Not(::testing::HasSubstr(kPin)));
}

TEST(PairingAttackE2E, OwnerPairsFromAnotherAddressWhileOneIsLockedOut) {
  HostDir hd;
  HostProcess h(hd.path, {"-pin", kPin});
  ASSERT_GT(h.port(), 0) << h.banner_failure();
  Devices devs(kGuessesPerAddress + 2);
  ASSERT_TRUE(devs.ok);
  for (int i = 0; i < kGuessesPerAddress; ++i) {
    client::Refusal why;
    EXPECT_FALSE(client::Session::Connect(Opts(h, devs.dirs[i], WrongCode(i)), &why));
    EXPECT_TRUE(why.challenge) << "guess " << i << ": " << why.message;
  }
  client::Refusal locked;
  EXPECT_FALSE(client::Session::Connect(Opts(h, devs.dirs[kGuessesPerAddress], kPin), &locked));
  EXPECT_TRUE(IsWaitText(locked.message)) << locked.message;

  auto owner =
      client::Session::Connect(Opts(h, devs.dirs[kGuessesPerAddress + 1], kPin, "127.0.0.2"));
  ASSERT_TRUE(owner) << owner.error().text;
  EXPECT_TRUE((*owner)->challenge().requires_pin);
  EXPECT_TRUE((*owner)->ack().trusted);
  auto pong = (*owner)->Request("ping", "p1", protocol::RawJson{"7"});
  ASSERT_TRUE(pong) << pong.error().text;
  EXPECT_EQ(pong->type, "pong");
}

}  // namespace
}  // namespace corvane
