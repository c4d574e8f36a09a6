/*
 * Checks ML-KEM-768 key generation, encapsulation and decapsulation. Stored vectors fix every
 * output for a given seed and message, and random keys then show that both sides reach the same
 * secret. The remaining tests feed in keys, seeds and ciphertexts that are out of range or of the
 * wrong length. Altered keys are made by rewriting single packed coefficients of a good key, so
 * that each case differs from a valid key in one place.
 */
#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "crypto/hex.h"
#include "crypto/pq_vectors.h"

namespace corvane::crypto {
namespace {

using testing::FromHex;
using testing::ToHex;

// Writes coefficient `index` (0..767) of the key's 12-bit packed t-vector.
Bytes withCoefficient(Bytes pk, std::size_t index, std::uint16_t value) {
  // Two 12-bit coefficients share three bytes. Index 301 gives 301 / 2 * 3 = 450, so it lies in
  // bytes 451 and 452, and its even neighbour 300 in bytes 450 and 451.
  const std::size_t i = index / 2 * 3;
  if (index % 2 == 0) {
    pk[i] = static_cast<std::uint8_t>(value & 0xff);
    // The middle byte is shared, so the neighbour's four bits are kept. The value must fit in 12
    // bits, or its upper part would spill into them.
    pk[i + 1] = static_cast<std::uint8_t>((pk[i + 1] & 0xf0) | (value >> 8));
  } else {
    // For an odd index the low four bits come first: 3329 is 0xD01, so the 1 goes into the upper
    // half of this byte and 0xD0 into the next.
    pk[i + 1] = static_cast<std::uint8_t>((pk[i + 1] & 0x0f) | ((value & 0x0f) << 4));
    pk[i + 2] = static_cast<std::uint8_t>(value >> 4);
  }
  return pk;
}

TEST(MlKem768, MatchesIndependentVectors) {
  auto cases = testing::LoadVectorCases("mlkem768.json");
  ASSERT_EQ(cases.size(), 3u);
  for (auto& c : cases) {
    SCOPED_TRACE(c["name"]);
    auto pair = MlKem768FromSeed(FromHex(c["seed"]));
    ASSERT_TRUE(pair) << pair.error().text;
    EXPECT_EQ(ToHex(pair->publicKey), c["pk"]);
    EXPECT_EQ(ToHex(Sha256(pair->secretKey.view())), c["sk_sha256"]);

    auto enc = MlKem768EncapsulateDeterministic(pair->publicKey, FromHex(c["m"]));
    ASSERT_TRUE(enc) << enc.error().text;
    EXPECT_EQ(ToHex(enc->ciphertext), c["ct"]);
    EXPECT_EQ(ToHex(enc->sharedSecret.view()), c["ss"]);

    auto ss = MlKem768Decapsulate(pair->secretKey.view(), enc->ciphertext);
    ASSERT_TRUE(ss);
    EXPECT_EQ(ToHex(ss->view()), c["ss"]);

    // Implicit rejection must give the same pseudo-random secret as FIPS 203.
    Bytes tampered = enc->ciphertext;
    // One flipped bit keeps the length right. Decapsulation must still succeed, and only the
    // secret it returns tells the difference.
    tampered[std::stoul(c["tampered_index"])] ^= 0x01;
    auto rejected = MlKem768Decapsulate(pair->secretKey.view(), tampered);
    ASSERT_TRUE(rejected);
    EXPECT_EQ(ToHex(rejected->view()), c["ss_reject"]);
  }
}

TEST(MlKem768, RandomKeysRoundTrip) {
  auto pair = MlKem768Generate();
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->publicKey.size(), kMlKemPublicKeyBytes);
  EXPECT_EQ(pair->secretKey.size(), kMlKemSecretKeyBytes);
  EXPECT_TRUE(MlKem768CheckPublicKey(pair->publicKey));
  auto a = MlKem768Encapsulate(pair->publicKey);
  auto b = MlKem768Encapsulate(pair->publicKey);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->ciphertext.size(), kMlKemCiphertextBytes);
  // Each encapsulation draws its own randomness, so the same public key must not give the same
  // ciphertext twice.
  EXPECT_NE(a->ciphertext, b->ciphertext);
  auto ss = MlKem768Decapsulate(pair->secretKey.view(), a->ciphertext);
  ASSERT_TRUE(ss);
  EXPECT_EQ(*ss, a->sharedSecret);
}

// FIPS 203 7.2: every coefficient of the encapsulation key below q = 3329.
TEST(MlKem768, EncapsulationKeyCheck) {
  auto pair = MlKem768FromSeed(Bytes(64, 7));
  ASSERT_TRUE(pair);
  // The cases below change copies, since withCoefficient takes the key by value. This key stays
  // genuine for each row and for the check after the loop.
  const Bytes& pk = pair->publicKey;
  struct Case {
    const char* name;
    Bytes key;
    bool valid;
  };
  const Case cases[] = {
      {"genuine key", pk, true},
      {"first coefficient q-1", withCoefficient(pk, 0, 3328), true},
      {"last coefficient q-1", withCoefficient(pk, 767, 3328), true},
      {"first coefficient q", withCoefficient(pk, 0, 3329), false},
      {"odd coefficient q", withCoefficient(pk, 301, 3329), false},
      {"last coefficient q", withCoefficient(pk, 767, 3329), false},
      {"coefficient 4095", withCoefficient(pk, 500, 4095), false},
      {"one byte short", Bytes(pk.begin(), pk.end() - 1), false},
      {"one byte long",
       [&] {
         Bytes k = pk;
         k.push_back(0);
         return k;
       }(),
       false},
      {"empty", Bytes{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MlKem768CheckPublicKey(c.key), c.valid);
    auto enc = MlKem768Encapsulate(c.key);
    // The 32-byte message has the right length, so a refusal here can come only from the key.
    auto det = MlKem768EncapsulateDeterministic(c.key, Bytes(32, 1));
    EXPECT_EQ(enc.has_value(), c.valid);
    EXPECT_EQ(det.has_value(), c.valid);
    if (!c.valid) {
      EXPECT_EQ(enc.error().text, "invalid ml-kem key");
      EXPECT_EQ(det.error().text, "invalid ml-kem key");
    }
  }
  // The rho part (last 32 bytes) is free: any value is a valid key.
  Bytes anyRho = pk;
  // The packed coefficients end at 768 * 12 / 8 = 1152 bytes, and the range check must not reach
  // past them.
  for (std::size_t i = 1152; i < anyRho.size(); ++i) anyRho[i] = 0xff;
  EXPECT_TRUE(MlKem768CheckPublicKey(anyRho));
}

TEST(MlKem768, RefusesMalformedInputs) {
  auto pair = MlKem768Generate();
  ASSERT_TRUE(pair);
  auto enc = MlKem768Encapsulate(pair->publicKey);
  ASSERT_TRUE(enc);
  // Key generation takes a 64-byte seed, so half of one is refused.
  EXPECT_FALSE(MlKem768FromSeed(Bytes(32, 0)));
  EXPECT_FALSE(MlKem768EncapsulateDeterministic(pair->publicKey, Bytes(31, 0)));
  // One byte short of the 1088-byte ciphertext; the next line does the same to the 2400-byte
  // secret key.
  EXPECT_FALSE(MlKem768Decapsulate(pair->secretKey.view(), ByteView(enc->ciphertext).first(1087)));
  EXPECT_FALSE(MlKem768Decapsulate(pair->secretKey.view().first(2399), enc->ciphertext));
  // FIPS 203 7.3: a decapsulation key whose stored H(ek) does not match.
  SecretBytes broken = pair->secretKey;
  // The secret key holds 1152 bytes of private vector, then the 1184-byte public key, then its
  // hash. Offset 2336 is the first byte of that hash, so the length stays right and only the hash
  // comparison can refuse the key.
  broken.data()[1152 + 1184] ^= 1;
  auto r = MlKem768Decapsulate(broken.view(), enc->ciphertext);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "ml-kem: invalid decapsulation key");
}

}  // namespace
}  // namespace corvane::crypto
