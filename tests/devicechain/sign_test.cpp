#include "devicechain/sign.h"

#include <gtest/gtest.h>

#include "devicechain/device_id.h"
#include "devicechain/quote.h"
#include "devicechain/signers.h"
#include "util/base64.h"

namespace corvane::devicechain {
namespace {

using testing::MakeSigner;

TEST(ChainLabel, IsTheSharedTwentyFourBytes) {
  EXPECT_EQ(kChainLabel.size(), 24u);
  EXPECT_EQ(kChainLabel, "corvane account chain v1");
}

TEST(DeviceIDForKey, IsTheFirstEightBytesOfTheKeyDigestInHex) {
  // RFC 8032 test 1 public key.
  auto id = DeviceIDForKey(std::string_view("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="));
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, "21fe31dfa154a261");
}

TEST(DeviceIDForKey, RefusesTextThatIsNotAThirtyTwoByteKey) {
  for (std::string_view bad : {"", "AAAA", "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo=",
                               "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo",
                               "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURoA"}) {
    auto id = DeviceIDForKey(bad);
    ASSERT_FALSE(id.has_value()) << bad;
    EXPECT_EQ(id.error().text, "devicechain: bad Ed25519 key");
  }
}

Record fixedRecord() {
  Record r;
  r.seq = 1;
  r.account_id = "acct<1>";
  r.op = "genesis";
  r.device_id = "0011223344556677";
  r.device_name = "Tom&Jerry";
  r.device_keys = Keys{"RUQ=", "UFE="};
  r.recovery = Keys{"UkU=", "UlA="};
  r.signer = "0011223344556677";
  r.ts = 1700000000;
  r.sig = Sig{"c2ln", "cHE="};
  return r;
}

TEST(Hash, IsSha256OfTheCompactJsonWithHtmlEscaping) {
  // The bytes every party hashes: member order, omitted empty members and the
  // escaped "<", ">" and "&" are all part of the hash.
  EXPECT_EQ(Hash(fixedRecord()),
            "1ed7ecf82df54140f76160ae9c2ae55eddad47176002817cbc38399f7d1e69d2");
}

TEST(SignedBytes, WriteTheSigMemberWithTwoEmptyStrings) {
  std::string bytes = signedBytes(fixedRecord());
  EXPECT_NE(bytes.find(R"("sig":{"ed25519":"","mldsa":""})"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("c2ln"), std::string::npos);
  EXPECT_EQ(signatureMessage(fixedRecord()), std::string(kChainLabel) + "\n" + bytes);
  // The hash covers the signatures, the signed bytes do not.
  Record other = fixedRecord();
  other.sig.ed25519 = "b3RoZXI=";
  EXPECT_EQ(signedBytes(other), bytes);
  EXPECT_NE(Hash(other), Hash(fixedRecord()));
}

class VerifyMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = fixedRecord();
    ASSERT_TRUE(SignRecord(record_, signer_).has_value());
    message_ = signatureMessage(record_);
  }
  Result<> verify(std::string_view ed, std::string_view pq, std::string_view edSig,
                  std::string_view pqSig, std::string_view context = kChainLabel) {
    return VerifyMessage(ed, pq, context, crypto::AsBytes(message_), edSig, pqSig);
  }
  Signer signer_ = MakeSigner(1);
  Keys keys_ = signer_.Keys();
  Record record_;
  std::string message_;
};

TEST_F(VerifyMessageTest, AcceptsBothSignaturesOfTheMessage) {
  EXPECT_TRUE(verify(keys_.ed25519, keys_.mldsa, record_.sig.ed25519, record_.sig.mldsa));
}

TEST_F(VerifyMessageTest, NamesTheFirstFault) {
  Signer other = MakeSigner(2);
  Record otherSigned = record_;
  ASSERT_TRUE(SignRecord(otherSigned, other).has_value());
  const std::string& ed = keys_.ed25519;
  const std::string& pq = keys_.mldsa;
  const std::string& edSig = record_.sig.ed25519;
  const std::string& pqSig = record_.sig.mldsa;
  struct Case {
    const char* name;
    Result<> got;
    std::string want;
  } cases[] = {
      {"short ed key", verify("AAAA", pq, edSig, pqSig), "devicechain: bad Ed25519 key"},
      {"ed key not base64", verify("not base64!", pq, edSig, pqSig),
       "devicechain: bad Ed25519 key"},
      {"short ml-dsa key", verify(ed, "AAAA", edSig, pqSig), "devicechain: bad ML-DSA key"},
      {"ml-dsa key not base64", verify(ed, "%%%%", edSig, pqSig), "devicechain: bad ML-DSA key"},
      {"ed sig not base64", verify(ed, pq, "@@", pqSig), "devicechain: bad signature encoding"},
      {"ml-dsa sig not base64", verify(ed, pq, edSig, "@@"), "devicechain: bad signature encoding"},
      {"ed sig of another key", verify(ed, pq, otherSigned.sig.ed25519, pqSig),
       "devicechain: Ed25519 signature does not verify"},
      {"short ed sig", verify(ed, pq, "AAAA", pqSig),
       "devicechain: Ed25519 signature does not verify"},
      {"ml-dsa sig of another key", verify(ed, pq, edSig, otherSigned.sig.mldsa),
       "devicechain: ML-DSA signature does not verify"},
      {"ml-dsa with another context", verify(ed, pq, edSig, pqSig, "another context"),
       "devicechain: ML-DSA signature does not verify"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got.has_value()) << c.name;
    EXPECT_EQ(c.got.error().text, c.want) << c.name;
  }
}

TEST(Quote, EscapesLikeTheOtherParties) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"abc", R"("abc")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\t\r\a\b\f\v", R"("\n\t\r\a\b\f\v")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {std::string("\0", 1), R"("\x00")"},
      {"\xff"
       "a",
       R"("\xffa")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},  // overlong "/"
      {"设备", "\"设备\""},
      {"é", "\"é\""},
      {"\u00a0\u200b\u2028\ufeff", R"("\u00a0\u200b\u2028\ufeff")"},
      {"\U000F0000", R"("\U000f0000")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace corvane::devicechain
