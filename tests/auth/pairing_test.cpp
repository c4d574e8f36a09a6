/*
 * Checks how pairing codes are normalized, drawn, matched and replaced, and how wrong guesses lock
 * out one address or the whole host. Most tests send a guess through admit(), which reserves an
 * attempt with BeginLocked and settles it with AdmitLocked; others call CheckLocked or
 * NoteFailureLocked, which feed the same count. Time is an argument of these calls, so the tests
 * step through expiry and lock-out without waiting. A counting generator gives codes in a known
 * order, which makes a replaced code visible by its number.
 */
#include "auth/pairing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace corvane::auth {
namespace {

using namespace std::chrono_literals;

// A fixed start; the tests add offsets to it and never read the clock.
const util::SysTime kT0{std::chrono::seconds(1'700'000'000)};

TEST(NormalizePairingCode, KeepsUpperCaseLettersAndDigitsOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"ab2c-3d4e 5F6G", "AB2C3D4E5F6G"},
      {"--", ""},
      {"", ""},
      {" \t\n", ""},
      {"x0_1.9z", "X019Z"},
      {"straße", "STRASSE"},       // full case mapping: one letter, two characters
      {"\xef\xac\x81x", "FIX"},    // the ligature "fi"
      {"\xc4\xb1", "I"},           // dotless i
      {"\xc3\xa9t\xc3\xa9", "T"},  // letters with no ASCII upper case are dropped
      {"a\xcc\x81", "A"},          // a combining accent is dropped
      {"\xef\xbc\x92", ""},        // a full-width digit is not a digit here
      {"\xff"
       "a\xc1\x81",
       "A"},  // invalid and overlong UTF-8 is dropped
      {"配对码AB", "AB"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizePairingCode(c.in), c.want) << c.in;
}

TEST(GeneratePairingCode, DrawsEightCharactersFromTheWholeAlphabet) {
  std::set<char> seen;
  std::set<std::string> codes;
  // 400 codes give enough draws that a character the generator could never pick would leave the
  // set of seen characters smaller than the alphabet.
  for (int i = 0; i < 400; ++i) {
    std::string code = generatePairingCode();
    ASSERT_EQ(code.size(), kPairingCodeLength);
    for (char ch : code) {
      ASSERT_NE(kPairingAlphabet.find(ch), std::string_view::npos) << code;
      seen.insert(ch);
    }
    codes.insert(code);
  }
  EXPECT_EQ(seen.size(), kPairingAlphabet.size());
  EXPECT_EQ(codes.size(), 400u);
}

// Hands out CODE0001, CODE0002, ... so tests can tell rotations apart.
struct CountingCodes {
  // Also the number of codes drawn so far, so zero proves that the generator was never called.
  int n = 0;
  PairingCode::Generator gen() {
    // The lambda holds a pointer to this object, so the object must outlive the PairingCode that
    // uses it. The tests declare it first for that reason.
    return [this] { return fmt::format("CODE{:04}", ++n); };
  }
};

constexpr std::string_view kHost = "192.0.2.7";

// One handshake's guess: an attempt reserved, then the code offered with it.
Result<> admit(PairingCode& p, std::string_view code, util::SysTime now,
               std::string_view host = kHost) {
  // The guess is counted here, before the code is compared. Without an attempt there is nothing to
  // settle, so a locked address gets the same error text that AdmitLocked gives for a lock-out.
  auto attempt = p.BeginLocked(host, now);
  if (!attempt) return Fail(std::string(kErrPairingLocked));
  return p.AdmitLocked(*attempt, code, now);
}

TEST(PairingCode, AFixedCodeThatNormalizesToNothingMeansARandomCode) {
  CountingCodes codes;
  // "--" has no letter or digit left after normalizing, so it counts as no fixed code and the
  // generator supplies the first one.
  PairingCode empty("--", kT0, codes.gen());
  EXPECT_FALSE(empty.Fixed());
  EXPECT_EQ(empty.CurrentLocked(kT0), "CODE0001");

  PairingCode fixed("ab-12 cd", kT0, codes.gen());
  EXPECT_TRUE(fixed.Fixed());
  EXPECT_EQ(fixed.CurrentLocked(kT0), "AB12CD");
}

TEST(PairingCode, FourWrongThenRightAdmitsAndResetsTheCount) {
  CountingCodes codes;
  PairingCode p("", kT0, codes.gen());
  for (int i = 0; i < 4; ++i) {
    auto r = admit(p, "WRONG123", kT0 + std::chrono::seconds(i));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, kErrInvalidPairingCode);
  }
  // This is the fifth guess in the window, but a right code admits and clears the count. The lower
  // case and the dash vanish in normalizing.
  EXPECT_TRUE(admit(p, "code-0001", kT0 + 5s).has_value());
  // The used code is gone and the count starts again from zero.
  EXPECT_EQ(p.CurrentLocked(kT0 + 5s), "CODE0002");
  // The used code is now a wrong guess. With the three below it makes four, one short of a
  // lock-out; any failure left over from before would have locked the address.
  EXPECT_FALSE(admit(p, "CODE0001", kT0 + 6s).has_value());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(admit(p, "WRONG123", kT0 + 7s).error().text, kErrInvalidPairingCode);
  }
  EXPECT_FALSE(p.LockedAt(kHost, kT0 + 7s));
}

TEST(PairingCode, FiveWrongLockOutForThirtySecondsThenANewCode) {
  CountingCodes codes;
  PairingCode p("", kT0, codes.gen());
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(admit(p, "WRONG123", kT0).has_value());
  auto fifth = admit(p, "WRONG123", kT0);
  ASSERT_FALSE(fifth.has_value());
  // The guess that reaches the limit already reports the lock-out, not an invalid code.
  EXPECT_EQ(fifth.error().text, kErrPairingLocked);

  const auto during = kT0 + 29s + 999ms;
  EXPECT_TRUE(p.LockedAt(kHost, during));
  EXPECT_FALSE(p.BeginLocked(kHost, during));  // no code handed out
  // Even the right code is refused, and nothing is counted meanwhile.
  EXPECT_EQ(admit(p, "CODE0002", during).error().text, kErrPairingLocked);
  EXPECT_EQ(p.NoteFailureLocked(kHost, during).error().text, kErrPairingLocked);
  EXPECT_EQ(p.CheckLocked(kHost, "CODE0002", during), PairingCheck::kLocked);

  // The lock-out ends exactly 30 seconds after the fifth guess: 29.999 s is still locked, 30 s is
  // open.
  const auto after = kT0 + 30s;
  EXPECT_FALSE(p.LockedAt(kHost, after));
  EXPECT_EQ(p.CurrentLocked(after), "CODE0002");  // replaced at the lock-out
  // The old code is the first wrong guess of the new count, and three more make four. The right
  // code then comes as the fifth and still admits.
  EXPECT_FALSE(admit(p, "CODE0001", after).has_value());
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(admit(p, "WRONG123", after).has_value());
  EXPECT_FALSE(p.LockedAt(kHost, after));  // the count started again at the lock-out
  EXPECT_TRUE(admit(p, "CODE0002", after).has_value());
}

// NoteFailureLocked needs no attempt and no code: four calls report an invalid code and the fifth
// reports the lock-out.
TEST(PairingCode, NoteFailureCountsLikeAWrongCode) {
  CountingCodes codes;
  PairingCode p("", kT0, codes.gen());
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(p.NoteFailureLocked(kHost, kT0).error().text, kErrInvalidPairingCode);
  }
  EXPECT_EQ(p.NoteFailureLocked(kHost, kT0).error().text, kErrPairingLocked);
  EXPECT_TRUE(p.LockedAt(kHost, kT0));
}

TEST(PairingCode, ARandomCodeExpiresAfterFiveMinutes) {
  CountingCodes codes;
  PairingCode p("", kT0, codes.gen());
  EXPECT_EQ(p.CurrentLocked(kT0 + 299s), "CODE0001");
  // The limit is exclusive, and the new code's five minutes start at its own creation: CODE0001
  // serves from 0 to just before 300 s, CODE0002 from 300 s to just before 600 s.
  EXPECT_EQ(p.CurrentLocked(kT0 + 300s), "CODE0002");
  EXPECT_EQ(p.CurrentLocked(kT0 + 599s), "CODE0002");
  // An expired code never matches, even if nothing asked for the code meanwhile.
  EXPECT_FALSE(admit(p, "CODE0002", kT0 + 900s).has_value());
  // Codes are replaced on demand, one at a time. Two five-minute limits, 600 s and 900 s, have
  // passed since the last call, yet the next code is CODE0003, not CODE0004.
  EXPECT_TRUE(admit(p, "CODE0003", kT0 + 900s).has_value());
}

TEST(PairingCode, RotationResetsTheCount) {
  CountingCodes codes;
  PairingCode p("", kT0, codes.gen());
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(admit(p, "WRONG123", kT0).has_value());
  EXPECT_EQ(admit(p, "WRONG123", kT0 + 300s).error().text, kErrInvalidPairingCode);
}

TEST(PairingCode, AFixedCodeStaysThroughExpiryUseAndLockOut) {
  CountingCodes codes;
  PairingCode p("Fixed-99", kT0, codes.gen());
  EXPECT_TRUE(admit(p, "fixed99", kT0).has_value());
  // A second admission with the same code works, since a fixed code is not used up.
  EXPECT_TRUE(admit(p, "FIXED 99", kT0 + 1h).has_value());
  for (int i = 0; i < 5; ++i) (void)admit(p, "WRONG", kT0 + 1h);
  EXPECT_TRUE(p.LockedAt(kHost, kT0 + 1h));
  EXPECT_EQ(admit(p, "FIXED99", kT0 + 1h + 10s).error().text, kErrPairingLocked);
  EXPECT_EQ(p.CurrentLocked(kT0 + 1h + 30s), "FIXED99");
  EXPECT_TRUE(admit(p, "FIXED99", kT0 + 1h + 30s).has_value());
  // Neither use, nor age, nor the lock-out asked the generator for a code.
  EXPECT_EQ(codes.n, 0);
}

TEST(PairingCode, OnlyTheWholeCodeMatches) {
  auto one = [] { return std::string("CODE0001"); };
  for (std::string_view wrong : {"", "--", "CODE000", "CODE00011", "CODE0001X", "C0DE0001"}) {
    // A new object for each text keeps the count at one. Six wrong guesses on a shared one would
    // reach the limit, and the fifth would report a lock-out instead of an invalid code.
    PairingCode p("", kT0, one);
    auto r = admit(p, wrong, kT0);
    ASSERT_FALSE(r.has_value()) << wrong;
    EXPECT_EQ(r.error().text, kErrInvalidPairingCode) << wrong;
  }
  PairingCode p("", kT0, one);
  EXPECT_TRUE(admit(p, "code 0001", kT0).has_value());
}

TEST(PairingCode, ACheckDoesNotUseTheCodeButWrongChecksCount) {
  CountingCodes codes;
  PairingCode p("", kT0, codes.gen());
  // A match can be repeated: it neither replaces the code nor leaves a guess counted.
  EXPECT_EQ(p.CheckLocked(kHost, "CODE0001", kT0), PairingCheck::kMatch);
  EXPECT_EQ(p.CheckLocked(kHost, "CODE0001", kT0), PairingCheck::kMatch);
  EXPECT_EQ(p.CurrentLocked(kT0), "CODE0001");
  // Unlike AdmitLocked, the fifth wrong check still answers kWrong; the lock-out shows from the
  // next call on.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(p.CheckLocked(kHost, "WRONG123", kT0), PairingCheck::kWrong);
  EXPECT_TRUE(p.LockedAt(kHost, kT0));
  EXPECT_EQ(p.CheckLocked(kHost, "CODE0002", kT0 + 10s), PairingCheck::kLocked);
  // CODE0002 matches because the lock-out replaced CODE0001.
  EXPECT_EQ(p.CheckLocked(kHost, "CODE0002", kT0 + 30s), PairingCheck::kMatch);
}

TEST(PairingCode, AtMostFiveChallengesPerAddressAreOutstanding) {
  CountingCodes codes;
  PairingCode p("FIXED99", kT0, codes.gen());
  // Challenges sent at once, none answered yet: each holds a guess.
  std::vector<PairingAttempt> open;
  for (int i = 0; i < kMaxPairingFailures; ++i) {
    auto a = p.BeginLocked(kHost, kT0 + std::chrono::milliseconds(i));
    ASSERT_TRUE(a) << i;
    EXPECT_EQ(a->Code(), "FIXED99");
    open.push_back(std::move(*a));
  }
  EXPECT_FALSE(p.BeginLocked(kHost, kT0 + 1s));
  // The fifth attempt was reserved at 4 ms, so the lock-out ends at 30.004 s. Seen from 1 s,
  // 29.004 s are left.
  EXPECT_EQ(p.LockoutLeft(kHost, kT0 + 1s), std::chrono::nanoseconds(29s + 4ms));
  // Their wrong answers were counted when they were sent, not again now.
  for (auto& a : open) {
    EXPECT_EQ(p.AdmitLocked(a, "WRONG123", kT0 + 2s).error().text, kErrPairingLocked);
  }
  const auto after = kT0 + 4ms + kPairingLockout;
  // Four new wrong guesses stay below the limit. Had the late answers at 2 s been counted again,
  // they would still be in the window and these would lock the address.
  for (int i = 0; i < kMaxPairingFailures - 1; ++i) ASSERT_FALSE(admit(p, "WRONG123", after));
  EXPECT_FALSE(p.LockedAt(kHost, after));
}

TEST(PairingCode, AnAdmissionGivesItsGuessBackAndClearsItsAddress) {
  CountingCodes codes;
  PairingCode p("", kT0, codes.gen());
  // Five reserved attempts lock the address although no answer has come in yet.
  std::vector<PairingAttempt> open;
  for (int i = 0; i < kMaxPairingFailures; ++i)
    open.push_back(std::move(*p.BeginLocked(kHost, kT0)));
  ASSERT_TRUE(p.LockedAt(kHost, kT0));
  // The last guess filled the window, yet the code it was given still admits.
  EXPECT_EQ(open.back().Code(), "CODE0001");
  // The attempt was reserved before the lock-out, so it can still be settled during it.
  EXPECT_TRUE(p.AdmitLocked(open.back(), "CODE0001", kT0 + 1s));
  EXPECT_FALSE(p.LockedAt(kHost, kT0 + 1s));
  EXPECT_EQ(p.CurrentLocked(kT0 + 1s), "CODE0002");  // used up
  p.RefundLocked(open.back());                       // spent: nothing more to give
  // The admission also cleared the four attempts that are still open. If even one still counted,
  // the fourth wrong guess here would be the fifth and would report a lock-out.
  for (int i = 0; i < kMaxPairingFailures - 1; ++i) {
    EXPECT_EQ(admit(p, "WRONG123", kT0 + 2s).error().text, kErrInvalidPairingCode);
  }
  EXPECT_FALSE(p.LockedAt(kHost, kT0 + 2s));
}

TEST(PairingCode, ANoisyAddressLocksOutOnlyItself) {
  CountingCodes codes;
  PairingCode p("FIXED99", kT0, codes.gen());
  for (int i = 0; i < kMaxPairingFailures; ++i) (void)admit(p, "WRONG123", kT0, "192.0.2.66");
  EXPECT_TRUE(p.LockedAt("192.0.2.66", kT0));
  // Five failures fill the limit of one address but stay below the larger limit for the whole
  // host, so another address can still pair.
  EXPECT_FALSE(p.HostLockedAt(kT0));
  EXPECT_TRUE(admit(p, "FIXED99", kT0 + 1s, "192.0.2.10"));
  EXPECT_TRUE(p.LockedAt("192.0.2.66", kT0 + 29s));
  EXPECT_FALSE(p.LockedAt("192.0.2.66", kT0 + 30s));
}

TEST(PairingCode, TwentyGuessesFromManyAddressesLockOutEveryAddress) {
  CountingCodes codes;
  PairingCode p("FIXED99", kT0, codes.gen());
  int guesses = 0;
  for (int host = 1; guesses < kMaxHostPairingFailures - 1; ++host) {
    // No address makes more than four guesses, so none locks itself. With limits of 5 and 20, the
    // 19 guesses fall on five addresses as 4, 4, 4, 4 and 3.
    for (int i = 0; i < kMaxPairingFailures - 1 && guesses < kMaxHostPairingFailures - 1; ++i) {
      ASSERT_EQ(admit(p, "WRONG123", kT0, fmt::format("198.51.100.{}", host)).error().text,
                kErrInvalidPairingCode);
      ++guesses;
    }
  }
  EXPECT_FALSE(p.HostLockedAt(kT0));
  // The twentieth guess locks the host, though it is the first from its address.
  EXPECT_EQ(admit(p, "WRONG123", kT0 + 1s, "203.0.113.1").error().text, kErrPairingLocked);
  EXPECT_TRUE(p.HostLockedAt(kT0 + 1s));
  EXPECT_FALSE(p.BeginLocked("203.0.113.200", kT0 + 2s));  // never seen, still refused
  // The host lock-out began at 1 s and ends at 31 s, so 29 s are left at 2 s.
  EXPECT_EQ(p.LockoutLeft("203.0.113.200", kT0 + 2s), std::chrono::nanoseconds(29s));
  EXPECT_TRUE(admit(p, "FIXED99", kT0 + 31s, "203.0.113.200"));
}

TEST(PairingCode, TheWindowSlides) {
  CountingCodes codes;
  PairingCode p("FIXED99", kT0, codes.gen());
  // The guesses fall at 0, 1, 2 and 3 s. At 30 s the one from 0 s has dropped out, so the next
  // guess is the fourth in the window and the one after it the fifth, which locks.
  for (int i = 0; i < kMaxPairingFailures - 1; ++i) ASSERT_FALSE(admit(p, "WRONG", kT0 + i * 1s));
  // The first guess has left the window: four remain, this is the fifth.
  EXPECT_EQ(admit(p, "WRONG", kT0 + 30s).error().text, kErrInvalidPairingCode);
  EXPECT_EQ(admit(p, "WRONG", kT0 + 30s).error().text, kErrPairingLocked);
}

TEST(PairingCode, AChecksTextWithoutACodeIsNoGuess) {
  CountingCodes codes;
  PairingCode p("FIXED99", kT0, codes.gen());
  // These texts normalize to nothing. Twenty such checks leave the count at zero, while five
  // checks with a wrong code then lock the address.
  for (std::string_view none : {"", " ", "--", "配对"}) {
    for (int i = 0; i < kMaxPairingFailures; ++i) {
      EXPECT_EQ(p.CheckLocked(kHost, none, kT0), PairingCheck::kNoCode) << none;
    }
  }
  EXPECT_FALSE(p.LockedAt(kHost, kT0));
  for (int i = 0; i < kMaxPairingFailures; ++i) (void)p.CheckLocked(kHost, "WRONG", kT0);
  EXPECT_EQ(p.CheckLocked(kHost, "FIXED99", kT0), PairingCheck::kLocked);
}

TEST(PairingAddressKey, OneAddressWhateverItsForm) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"192.0.2.7:51234", "192.0.2.7"},
      {"[2001:DB8::1]:443", "2001:db8::1"},
      {"2001:db8::1", "2001:db8::1"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"[::ffff:192.0.2.7]:9", "192.0.2.7"},
      {"::1", "::1"},
      {"", ""},
  };
  // Port and brackets go, hex digits become lower case and an IPv4 address mapped into IPv6 takes
  // its dotted form. An IPv6 address without brackets is kept whole; its last group is not taken
  // for a port.
  for (const auto& c : cases) EXPECT_EQ(PairingAddressKey(c.in), c.want) << c.in;
  CountingCodes codes;
  PairingCode p("FIXED99", kT0, codes.gen());
  // Five connections from ports 40000 to 40004 share one count, so a new port or the mapped form
  // brings no new guesses.
  for (int i = 0; i < kMaxPairingFailures; ++i) {
    (void)admit(p, "WRONG", kT0, fmt::format("[::ffff:192.0.2.7]:{}", 40000 + i));
  }
  EXPECT_TRUE(p.LockedAt("192.0.2.7", kT0));
}

TEST(PairingWaitText, SaysTheWaitInWholeSecondsRoundedUp) {
  struct Case {
    std::chrono::nanoseconds wait;
    std::string want;
  } cases[] = {
      {30s, "配对码错误次数太多，请 30 秒后再试"},
      {29s + 1ms, "配对码错误次数太多，请 30 秒后再试"},
      {1ms, "配对码错误次数太多，请 1 秒后再试"},
      {0s, "配对码错误次数太多，请 1 秒后再试"},
  };
  // Rounding down would invite a retry too early: 29.001 s must read as 30. A wait of zero is
  // raised to one second.
  for (const auto& c : cases) EXPECT_EQ(PairingWaitText(c.wait), c.want) << c.wait.count();
}

}  // namespace
}  // namespace corvane::auth
