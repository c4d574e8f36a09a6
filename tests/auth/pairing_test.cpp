#include "auth/pairing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

namespace corvane::auth {
namespace {

using namespace std::chrono_literals;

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
  int n = 0;
  PairingCode::Generator gen() {
    return [this] { return fmt::format("CODE{:04}", ++n); };
  }
};

TEST(PairingCode, AFixedCodeThatNormalizesToNothingMeansARandomCode) {
  CountingCodes codes;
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
    auto r = p.AdmitLocked("WRONG123", kT0 + std::chrono::seconds(i));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, kErrInvalidPairingCode);
  }
  EXPECT_TRUE(p.AdmitLocked("code-0001", kT0 + 5s).has_value());
  // The used code is gone and the count starts again from zero.
  EXPECT_EQ(p.CurrentLocked(kT0 + 5s), "CODE0002");
  EXPECT_FALSE(p.AdmitLocked("CODE0001", kT0 + 6s).has_value());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p.AdmitLocked("WRONG123", kT0 + 7s).error().text, kErrInvalidPairingCode);
  }
  EXPECT_FALSE(p.LockedAt(kT0 + 7s));
}

TEST(PairingCode, FiveWrongLockOutForThirtySecondsThenANewCode) {
  CountingCodes codes;
  PairingCode p("", kT0, codes.gen());
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(p.AdmitLocked("WRONG123", kT0).has_value());
  auto fifth = p.AdmitLocked("WRONG123", kT0);
  ASSERT_FALSE(fifth.has_value());
  EXPECT_EQ(fifth.error().text, kErrPairingLocked);

  const auto during = kT0 + 29s + 999ms;
  EXPECT_TRUE(p.LockedAt(during));
  EXPECT_EQ(p.CurrentLocked(during), "");
  // Even the right code is refused, and nothing is counted meanwhile.
  EXPECT_EQ(p.AdmitLocked("CODE0002", during).error().text, kErrPairingLocked);
  EXPECT_EQ(p.NoteFailureLocked(during).error().text, kErrPairingLocked);
  EXPECT_FALSE(p.CheckLocked("CODE0002", during));

  const auto after = kT0 + 30s;
  EXPECT_FALSE(p.LockedAt(after));
  EXPECT_EQ(p.CurrentLocked(after), "CODE0002");  // replaced at the lock-out
  EXPECT_FALSE(p.AdmitLocked("CODE0001", after).has_value());
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(p.AdmitLocked("WRONG123", after).has_value());
  EXPECT_FALSE(p.LockedAt(after));  // the count started again at the lock-out
  EXPECT_TRUE(p.AdmitLocked("CODE0002", after).has_value());
}

TEST(PairingCode, NoteFailureCountsLikeAWrongCode) {
  CountingCodes codes;
  PairingCode p("", kT0, codes.gen());
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(p.NoteFailureLocked(kT0).error().text, kErrInvalidPairingCode);
  }
  EXPECT_EQ(p.NoteFailureLocked(kT0).error().text, kErrPairingLocked);
  EXPECT_TRUE(p.LockedAt(kT0));
}

TEST(PairingCode, ARandomCodeExpiresAfterFiveMinutes) {
  CountingCodes codes;
  PairingCode p("", kT0, codes.gen());
  EXPECT_EQ(p.CurrentLocked(kT0 + 299s), "CODE0001");
  EXPECT_EQ(p.CurrentLocked(kT0 + 300s), "CODE0002");
  EXPECT_EQ(p.CurrentLocked(kT0 + 599s), "CODE0002");
  // An expired code never matches, even if nothing asked for the code meanwhile.
  EXPECT_FALSE(p.AdmitLocked("CODE0002", kT0 + 900s).has_value());
  EXPECT_TRUE(p.AdmitLocked("CODE0003", kT0 + 900s).has_value());
}

TEST(PairingCode, RotationResetsTheCount) {
  CountingCodes codes;
  PairingCode p("", kT0, codes.gen());
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(p.AdmitLocked("WRONG123", kT0).has_value());
  EXPECT_EQ(p.AdmitLocked("WRONG123", kT0 + 300s).error().text, kErrInvalidPairingCode);
}

TEST(PairingCode, AFixedCodeStaysThroughExpiryUseAndLockOut) {
  CountingCodes codes;
  PairingCode p("Fixed-99", kT0, codes.gen());
  EXPECT_TRUE(p.AdmitLocked("fixed99", kT0).has_value());
  EXPECT_TRUE(p.AdmitLocked("FIXED 99", kT0 + 1h).has_value());
  for (int i = 0; i < 5; ++i) (void)p.AdmitLocked("WRONG", kT0 + 1h);
  EXPECT_TRUE(p.LockedAt(kT0 + 1h));
  EXPECT_EQ(p.AdmitLocked("FIXED99", kT0 + 1h + 10s).error().text, kErrPairingLocked);
  EXPECT_EQ(p.CurrentLocked(kT0 + 1h + 30s), "FIXED99");
  EXPECT_TRUE(p.AdmitLocked("FIXED99", kT0 + 1h + 30s).has_value());
  EXPECT_EQ(codes.n, 0);
}

TEST(PairingCode, OnlyTheWholeCodeMatches) {
  auto one = [] { return std::string("CODE0001"); };
  for (std::string_view wrong : {"", "--", "CODE000", "CODE00011", "CODE0001X", "C0DE0001"}) {
    PairingCode p("", kT0, one);
    auto r = p.AdmitLocked(wrong, kT0);
    ASSERT_FALSE(r.has_value()) << wrong;
    EXPECT_EQ(r.error().text, kErrInvalidPairingCode) << wrong;
  }
  PairingCode p("", kT0, one);
  EXPECT_TRUE(p.AdmitLocked("code 0001", kT0).has_value());
}

TEST(PairingCode, ACheckDoesNotUseTheCodeButWrongChecksCount) {
  CountingCodes codes;
  PairingCode p("", kT0, codes.gen());
  EXPECT_TRUE(p.CheckLocked("CODE0001", kT0));
  EXPECT_TRUE(p.CheckLocked("CODE0001", kT0));
  EXPECT_EQ(p.CurrentLocked(kT0), "CODE0001");
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(p.CheckLocked("WRONG123", kT0));
  EXPECT_TRUE(p.LockedAt(kT0));
  EXPECT_FALSE(p.CheckLocked("CODE0002", kT0 + 10s));
  EXPECT_TRUE(p.CheckLocked("CODE0002", kT0 + 30s));
}

}  // namespace
}  // namespace corvane::auth
