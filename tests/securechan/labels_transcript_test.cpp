#include <gtest/gtest.h>

#include <set>
#include <string>

#include "crypto/crypto.h"
#include "securechan/labels.h"
#include "securechan/transcript.h"
#include "util/base64.h"

namespace corvane::securechan {
namespace {

TEST(Labels, ExactValuesAndLengths) {
  struct Case {
    std::string_view value;
    std::string_view expected;
    std::size_t length;
  };
  const Case cases[] = {
      {kTranscriptLabel, "corvane/hs/v1/tx", 16},
      {kPQAlgorithmTag, "MLKEM768", 8},
      {kStreamLabelC2H, "corvane secure channel c2h v1", 29},
      {kStreamLabelH2C, "corvane secure channel h2c v1", 29},
      {kDatagramLabelC2H, "corvane secure channel c2h datagram v1", 38},
      {kDatagramLabelH2C, "corvane secure channel h2c datagram v1", 38},
  };
  std::set<std::string_view> distinct;
  for (const auto& c : cases) {
    EXPECT_EQ(c.value, c.expected);
    EXPECT_EQ(c.value.size(), c.length) << c.expected;
    distinct.insert(c.value);
  }
  EXPECT_EQ(distinct.size(), std::size(cases));
  EXPECT_STREQ(kAuthError, "secure channel: message failed authentication");
}

Transcript sampleTranscript() {
  Transcript t;
  t.ClientDeviceID = "device-1";
  t.ClientPublicKey = "Y2xpZW50IGtleQ==";
  t.ClientKexPublicKey = "a2V4";
  t.Nonce = "bm9uY2U=";
  t.HostPublicKey = "aG9zdCBrZXk=";
  t.HostKexPublicKey = "aG9zdCBrZXg=";
  return t;
}

// The hash input, built here item by item from the documented layout.
std::string lengthPrefixed(std::initializer_list<std::string_view> items) {
  std::string out;
  for (std::string_view s : items) {
    const auto n = static_cast<std::uint32_t>(s.size());
    out += static_cast<char>(n >> 24);
    out += static_cast<char>(n >> 16 & 0xff);
    out += static_cast<char>(n >> 8 & 0xff);
    out += static_cast<char>(n & 0xff);
    out += s;
  }
  return out;
}

std::string hashOf(const std::string& input) {
  return util::Base64Encode(crypto::Sha256(crypto::AsBytes(input)));
}

TEST(Transcript, HashesSixItemsWithoutPostQuantumTexts) {
  const Transcript t = sampleTranscript();
  EXPECT_FALSE(t.PQ());
  const std::string six =
      "corvane/hs/v1/tx" + lengthPrefixed({"device-1", "Y2xpZW50IGtleQ==", "a2V4",
                                           "bm9uY2U=", "aG9zdCBrZXk=", "aG9zdCBrZXg="});
  EXPECT_EQ(t.HashBase64(), hashOf(six));
  EXPECT_EQ(util::Base64Encode(t.Hash()), t.HashBase64());
}

TEST(Transcript, AddsTagAndBothTextsWhenEitherIsPresent) {
  const std::string six =
      "corvane/hs/v1/tx" + lengthPrefixed({"device-1", "Y2xpZW50IGtleQ==", "a2V4",
                                           "bm9uY2U=", "aG9zdCBrZXk=", "aG9zdCBrZXg="});
  struct Case {
    const char* name;
    std::string pqKey, pqCiphertext;
    bool pq;
  };
  const Case cases[] = {
      {"both", "cHFrZXk=", "cHFjdA==", true},
      {"key only", "cHFrZXk=", "", false},
      {"ciphertext only", "", "cHFjdA==", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Transcript t = sampleTranscript();
    t.ClientPQPublicKey = c.pqKey;
    t.PQCiphertext = c.pqCiphertext;
    EXPECT_EQ(t.PQ(), c.pq);
    EXPECT_EQ(t.HashBase64(), hashOf(six + lengthPrefixed({"MLKEM768", c.pqKey, c.pqCiphertext})));
  }
}

TEST(Transcript, EveryTextChangesTheHash) {
  const Transcript base = sampleTranscript();
  std::string Transcript::*fields[] = {
      &Transcript::ClientDeviceID,     &Transcript::ClientPublicKey,
      &Transcript::ClientKexPublicKey, &Transcript::Nonce,
      &Transcript::HostPublicKey,      &Transcript::HostKexPublicKey,
      &Transcript::ClientPQPublicKey,  &Transcript::PQCiphertext};
  std::set<std::string> hashes = {base.HashBase64()};
  for (auto field : fields) {
    Transcript t = base;
    t.*field += "x";
    hashes.insert(t.HashBase64());
  }
  EXPECT_EQ(hashes.size(), std::size(fields) + 1);
  // Moving bytes between neighbouring texts changes it too (length prefixes).
  Transcript shifted = base;
  shifted.ClientDeviceID = "device-1Y";
  shifted.ClientPublicKey = "2xpZW50IGtleQ==";
  EXPECT_NE(shifted.HashBase64(), base.HashBase64());
}

TEST(Transcript, SignatureCoversTheHash) {
  auto key = crypto::Ed25519Generate();
  ASSERT_TRUE(key);
  const Transcript t = sampleTranscript();
  auto sig = SignTranscript(key->privateKey.view(), t);
  ASSERT_TRUE(sig) << sig.error().text;
  auto raw = util::Base64Decode(*sig);
  ASSERT_TRUE(raw);
  ASSERT_EQ(raw->size(), 64u);
  EXPECT_TRUE(crypto::Ed25519Verify(key->publicKey, t.Hash(), *raw));

  const std::string pub = util::Base64Encode(key->publicKey);
  EXPECT_TRUE(VerifyTranscript(pub, t, *sig));
  Transcript other = t;
  other.Nonce = "b3RoZXI=";
  EXPECT_FALSE(VerifyTranscript(pub, other, *sig));
  EXPECT_FALSE(VerifyTranscript("not base64", t, *sig));
  EXPECT_FALSE(SignTranscript(key->privateKey.view().first(10), t));
}

}  // namespace
}  // namespace corvane::securechan
