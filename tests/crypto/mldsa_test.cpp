/*
 * Checks ML-DSA-65 key generation, signing and verification with stored vectors, fresh random keys
 * and inputs of the wrong length. The vector test builds the key pair from a seed, signs with
 * fixed randomness, then changes the context, the message or one signature bit at a time and
 * expects verification to fail. The other tests need no data file: one signs the same message
 * twice with one key, the other sits on the length limits.
 */
#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "crypto/hex.h"
#include "crypto/pq_vectors.h"

namespace corvane::crypto {
namespace {

using testing::FromHex;
using testing::ToHex;

// The vectors come from another implementation: our key generation from the
// same seed must give its keys, our signature with the same rnd must be its
// signature byte for byte (so it verifies there too), and our verification
// must accept its signature and nothing near it.
TEST(MlDsa65, MatchesIndependentVectors) {
  auto cases = testing::LoadVectorCases("mldsa65.json");
  // A missing or broken file gives an empty list, so without this count the loop could pass
  // without running a case.
  ASSERT_EQ(cases.size(), 4u);
  for (auto& c : cases) {
    SCOPED_TRACE(c["name"]);
    auto pair = MlDsa65FromSeed(FromHex(c["seed"]));
    ASSERT_TRUE(pair) << pair.error().text;
    EXPECT_EQ(ToHex(pair->publicKey), c["pk"]);
    EXPECT_EQ(ToHex(Sha256(pair->secretKey.view())), c["sk_sha256"]);

    const auto msg = FromHex(c["msg"]);
    const auto ctx = FromHex(c["ctx"]);
    auto sig = FromHex(c["sig"]);
    auto ours = MlDsa65SignWithRandomness(pair->secretKey.view(), msg, ctx, FromHex(c["rnd"]));
    ASSERT_TRUE(ours) << ours.error().text;
    EXPECT_EQ(ToHex(*ours), c["sig"]);

    EXPECT_TRUE(MlDsa65Verify(pair->publicKey, msg, sig, ctx));
    // The flip below needs a byte to work on, so an empty context becomes one zero byte and then
    // the single byte 1.
    Bytes otherCtx = ctx.empty() ? Bytes{0} : ctx;
    otherCtx[0] ^= 1;
    EXPECT_FALSE(MlDsa65Verify(pair->publicKey, msg, sig, otherCtx));
    Bytes otherMsg = msg;
    otherMsg.push_back(0);
    EXPECT_FALSE(MlDsa65Verify(pair->publicKey, otherMsg, sig, ctx));
    // The first bit, one in the middle and the last. 8 * 1000 + 3 = 8003 lands in byte 8003 / 8 =
    // 1000 at bit 8003 % 8 = 3.
    for (std::size_t bit : {std::size_t{0}, std::size_t{8 * 1000 + 3}, sig.size() * 8 - 1}) {
      Bytes flipped = sig;
      flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      EXPECT_FALSE(MlDsa65Verify(pair->publicKey, msg, flipped, ctx)) << "bit " << bit;
    }
  }
}

TEST(MlDsa65, HedgedSignaturesDifferAndVerify) {
  auto pair = MlDsa65Generate();
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->publicKey.size(), kMlDsaPublicKeyBytes);
  EXPECT_EQ(pair->secretKey.size(), kMlDsaSecretKeyBytes);
  const auto ctx = AsBytes("corvane account chain v1");
  auto a = MlDsa65Sign(pair->secretKey.view(), AsBytes("record"), ctx);
  auto b = MlDsa65Sign(pair->secretKey.view(), AsBytes("record"), ctx);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), kMlDsaSignatureBytes);
  // Key, message and context are equal, so only randomness drawn for each signature can make the
  // two differ.
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(MlDsa65Verify(pair->publicKey, AsBytes("record"), *a, ctx));
  EXPECT_TRUE(MlDsa65Verify(pair->publicKey, AsBytes("record"), *b, ctx));
  // The signature covers the context, so leaving it out must fail even though key and message are
  // right.
  EXPECT_FALSE(MlDsa65Verify(pair->publicKey, AsBytes("record"), *a, {}));
  auto other = MlDsa65Generate();
  ASSERT_TRUE(other);
  EXPECT_FALSE(MlDsa65Verify(other->publicKey, AsBytes("record"), *a, ctx));
}

TEST(MlDsa65, RefusesMalformedInputs) {
  auto pair = MlDsa65FromSeed(Bytes(32, 9));
  ASSERT_TRUE(pair);
  // FIPS 204 allows a context of at most 255 bytes. 256 must be refused by signing and verifying,
  // while 255 below must work in both.
  const Bytes longCtx(256, 'c');
  EXPECT_FALSE(MlDsa65FromSeed(Bytes(31, 0)));
  EXPECT_FALSE(MlDsa65Sign(pair->secretKey.view(), AsBytes("m"), longCtx));
  // One byte short of the 4032-byte secret key.
  EXPECT_FALSE(MlDsa65Sign(pair->secretKey.view().first(4031), AsBytes("m"), {}));
  EXPECT_FALSE(MlDsa65SignWithRandomness(pair->secretKey.view(), AsBytes("m"), {}, Bytes(31, 0)));
  auto sig = MlDsa65Sign(pair->secretKey.view(), AsBytes("m"), Bytes(255, 'c'));
  ASSERT_TRUE(sig);
  EXPECT_TRUE(MlDsa65Verify(pair->publicKey, AsBytes("m"), *sig, Bytes(255, 'c')));
  EXPECT_FALSE(MlDsa65Verify(pair->publicKey, AsBytes("m"), *sig, longCtx));
  EXPECT_FALSE(
      MlDsa65Verify(ByteView(pair->publicKey).first(1951), AsBytes("m"), *sig, Bytes(255, 'c')));
  EXPECT_FALSE(
      MlDsa65Verify(pair->publicKey, AsBytes("m"), ByteView(*sig).first(3308), Bytes(255, 'c')));
}

}  // namespace
}  // namespace corvane::crypto
