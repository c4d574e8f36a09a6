#include "auth/verify.h"

#include <gtest/gtest.h>

#include "auth/auth_fixture.h"
#include "util/base64.h"

namespace corvane::auth {
namespace {

using testing::Device;

TEST(PairingApprovalLabel, IsTheSharedThirtyBytesEndingInZero) {
  EXPECT_EQ(kPairingApprovalLabel.size(), 30u);
  EXPECT_EQ(kPairingApprovalLabel.substr(0, 29), "corvane-pairing-approval-v1.0");
  EXPECT_EQ(kPairingApprovalLabel.back(), '\0');
}

TEST(ApprovalCode, IsFourDigitsOfTheLabelledTranscriptDigest) {
  std::array<std::uint8_t, 32> hash{};
  for (std::size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(ApprovalCode(hash), "4711");
  hash = {};
  EXPECT_EQ(ApprovalCode(hash), "4840");
  hash[0] = 60;
  EXPECT_EQ(ApprovalCode(hash), "0019");  // leading zeros kept
}

TEST(NewChallengeNonce, IsThirtyTwoFreshRandomBytes) {
  auto a = NewChallengeNonce();
  auto b = NewChallengeNonce();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 44u);
  ASSERT_TRUE(util::Base64Decode(*a).has_value());
  EXPECT_EQ(util::Base64Decode(*a)->size(), 32u);
  EXPECT_NE(*a, *b);
}

std::string nonceOf(std::size_t n) { return util::Base64Encode(std::string(n, 'n')); }

TEST(VerifyDeviceSignature, AcceptsTheDevicesSignatureOfTheNonce) {
  Device d(7);
  for (std::size_t n : {16, 32, 100}) {
    std::string nonce = nonceOf(n);
    EXPECT_TRUE(VerifyDeviceSignature(d.id, d.publicKey, nonce, d.sign(nonce))) << n;
  }
}

TEST(VerifyDeviceSignature, NamesTheFirstFault) {
  Device d(7), other(8);
  const std::string nonce = nonceOf(32);
  const std::string sig = d.sign(nonce);
  const std::string short31 = util::Base64Encode(std::string(31, 'k'));
  const std::string nonce15 = nonceOf(15);
  struct Case {
    const char* name;
    std::string id, key, nonce, sig, want;
  } cases[] = {
      {"key not base64", d.id, "not base64", "??", "??", "invalid ed25519 public key"},
      {"key of 31 bytes", d.id, short31, nonce, sig, "invalid ed25519 public key"},
      {"id of another key", other.id, d.publicKey, "??", sig,
       "device_id does not match public key fingerprint"},
      {"id in upper case",
       [&] {
         std::string up = d.id;
         for (auto& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         return up;
       }(),
       d.publicKey, nonce, sig, "device_id does not match public key fingerprint"},
      {"nonce not base64", d.id, d.publicKey, "%%%", sig, "invalid challenge nonce"},
      {"nonce of 15 bytes", d.id, d.publicKey, nonce15, d.sign(nonce15), "invalid challenge nonce"},
      {"signature not base64", d.id, d.publicKey, nonce, "!!", "invalid signature encoding"},
      {"signature of 63 bytes", d.id, d.publicKey, nonce, util::Base64Encode(std::string(63, 's')),
       "invalid signature encoding"},
      {"signature of another nonce", d.id, d.publicKey, nonceOf(33), sig,
       "ed25519 signature verification failed"},
      {"signature of another device", d.id, d.publicKey, nonce, other.sign(nonce),
       "ed25519 signature verification failed"},
  };
  for (const auto& c : cases) {
    auto r = VerifyDeviceSignature(c.id, c.key, c.nonce, c.sig);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().text, c.want) << c.name;
  }
}

}  // namespace
}  // namespace corvane::auth
