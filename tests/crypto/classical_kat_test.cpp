// Known-answer tests of the classical primitives against their published vectors.
#include <gtest/gtest.h>

#include <string>

#include "crypto/crypto.h"
#include "crypto/hex.h"

namespace corvane::crypto {
namespace {

using testing::FromHex;
using testing::ToHex;

TEST(Sha256, Abc) {
  EXPECT_EQ(ToHex(Sha256(AsBytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(ToHex(Sha256(AsBytes(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256, PiecesHashLikeTheirConcatenation) {
  const std::string all = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  auto whole = Sha256(AsBytes(all));
  auto split = Sha256({AsBytes(all.substr(0, 5)), AsBytes(""), AsBytes(all.substr(5))});
  EXPECT_EQ(split, whole);
  EXPECT_EQ(ToHex(whole), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

struct HkdfCase {
  const char* name;
  std::string ikm, salt, info;
  std::size_t length;
  const char* okm;
};

std::string repeatHex(const char* byte, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += byte;
  return s;
}

std::string seqHex(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += ToHex(std::vector<std::uint8_t>{std::uint8_t(i)});
  return s;
}

TEST(HkdfSha256, Rfc5869Cases) {
  const HkdfCase cases[] = {
      {"case 1", repeatHex("0b", 22), "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9", 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"case 2", seqHex(0x00, 0x4f), seqHex(0x60, 0xaf), seqHex(0xb0, 0xff), 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
       "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
       "cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"case 3 (no salt, no info)", repeatHex("0b", 22), "", "", 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const HkdfCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto okm = HkdfSha256(FromHex(c.ikm), FromHex(c.salt), FromHex(c.info), c.length);
    ASSERT_TRUE(okm) << okm.error().text;
    EXPECT_EQ(ToHex(okm->view()), c.okm);
  }
}

TEST(HkdfSha256, EmptyInputKeyMaterialAndBadLengths) {
  // An empty key is legal HKDF (the PRK is then HMAC(salt, "")).
  auto okm = HkdfSha256({}, AsBytes("salt"), AsBytes("info"), 32);
  ASSERT_TRUE(okm) << okm.error().text;
  EXPECT_EQ(okm->size(), 32u);
  EXPECT_FALSE(HkdfSha256(AsBytes("k"), {}, {}, 0));
  EXPECT_FALSE(HkdfSha256(AsBytes("k"), {}, {}, 255 * 32 + 1));
  EXPECT_TRUE(HkdfSha256(AsBytes("k"), {}, {}, 255 * 32));
}

struct Ed25519Case {
  const char* name;
  const char* seed;
  const char* publicKey;
  const char* message;
  const char* signature;
};

const Ed25519Case kEd25519Cases[] = {
    {"RFC 8032 test 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b"
     "46bd25bf5f0595bbe24655141438e7a100b"},
    {"RFC 8032 test 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11"
     "d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"RFC 8032 test 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc"
     "6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Ed25519, Rfc8032Vectors) {
  for (const auto& c : kEd25519Cases) {
    SCOPED_TRACE(c.name);
    auto pair = Ed25519FromSeed(FromHex(c.seed));
    ASSERT_TRUE(pair) << pair.error().text;
    EXPECT_EQ(ToHex(pair->publicKey), c.publicKey);
    EXPECT_EQ(ToHex(pair->privateKey.view()), std::string(c.seed) + c.publicKey);

    const auto msg = FromHex(c.message);
    for (ByteView priv : {pair->privateKey.view(), pair->privateKey.view().first(32)}) {
      auto sig = Ed25519Sign(priv, msg);
      ASSERT_TRUE(sig) << sig.error().text;
      EXPECT_EQ(ToHex(*sig), c.signature);
    }
    auto sig = FromHex(c.signature);
    EXPECT_TRUE(Ed25519Verify(pair->publicKey, msg, sig));
    sig[10] ^= 0x01;
    EXPECT_FALSE(Ed25519Verify(pair->publicKey, msg, sig));
  }
}

TEST(Ed25519, ParsedKeySignsLikeRawKey) {
  for (const auto& c : kEd25519Cases) {
    SCOPED_TRACE(c.name);
    const auto seed = FromHex(c.seed);
    auto fromSeed = Ed25519PrivateKey::FromPrivate(seed);
    auto full = Ed25519FromSeed(seed);
    ASSERT_TRUE(fromSeed && full);
    auto fromFull = Ed25519PrivateKey::FromPrivate(full->privateKey.view());
    ASSERT_TRUE(fromFull);
    for (const auto* key : {fromSeed->get(), fromFull->get()}) {
      EXPECT_EQ(ToHex(key->publicKey()), c.publicKey);
      auto sig = key->Sign(FromHex(c.message));
      ASSERT_TRUE(sig);
      EXPECT_EQ(ToHex(*sig), c.signature);
    }
  }
  SecretBytes mixed = Ed25519FromSeed(FromHex(kEd25519Cases[0].seed))->privateKey;
  mixed.data()[63] ^= 1;
  EXPECT_FALSE(Ed25519PrivateKey::FromPrivate(mixed.view()));
  EXPECT_FALSE(Ed25519PrivateKey::FromPrivate(mixed.view().first(33)));
}

TEST(Ed25519, RefusesMalformedKeysAndSignatures) {
  auto pair = Ed25519FromSeed(FromHex(kEd25519Cases[1].seed));
  ASSERT_TRUE(pair);
  const auto msg = FromHex("72");
  auto sig = FromHex(kEd25519Cases[1].signature);
  EXPECT_FALSE(Ed25519Verify(ByteView(pair->publicKey).first(31), msg, sig));
  EXPECT_FALSE(Ed25519Verify(pair->publicKey, msg, ByteView(sig).first(63)));
  EXPECT_FALSE(Ed25519Verify(pair->publicKey, FromHex("73"), sig));
  EXPECT_FALSE(Ed25519Sign(pair->privateKey.view().first(31), msg));
  EXPECT_FALSE(Ed25519FromSeed(pair->privateKey.view().first(31)));

  // A 64-byte key whose public half belongs to another seed is refused.
  SecretBytes mixed = pair->privateKey;
  mixed.data()[40] ^= 1;
  auto bad = Ed25519Sign(mixed.view(), msg);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "ed25519: private key does not match its public key");
}

TEST(Ed25519, GeneratedKeysSignAndVerify) {
  auto a = Ed25519Generate();
  auto b = Ed25519Generate();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->publicKey, b->publicKey);
  auto sig = Ed25519Sign(a->privateKey.view(), AsBytes("hello"));
  ASSERT_TRUE(sig);
  EXPECT_TRUE(Ed25519Verify(a->publicKey, AsBytes("hello"), *sig));
  EXPECT_FALSE(Ed25519Verify(b->publicKey, AsBytes("hello"), *sig));
}

TEST(X25519, Rfc7748ScalarMultiplication) {
  struct Case {
    const char* scalar;
    const char* u;
    const char* out;
  };
  const Case cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const auto& c : cases) {
    auto out = X25519(FromHex(c.scalar), FromHex(c.u));
    ASSERT_TRUE(out) << out.error().text;
    EXPECT_EQ(ToHex(out->view()), c.out);
  }
}

TEST(X25519, Rfc7748AliceAndBob) {
  auto alice = X25519FromPrivate(
      FromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  auto bob = X25519FromPrivate(
      FromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
  ASSERT_TRUE(alice && bob);
  EXPECT_EQ(ToHex(alice->publicKey),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(ToHex(bob->publicKey),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  auto k1 = X25519(alice->privateKey.view(), bob->publicKey);
  auto k2 = X25519(bob->privateKey.view(), alice->publicKey);
  ASSERT_TRUE(k1 && k2);
  EXPECT_EQ(ToHex(k1->view()), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_EQ(*k1, *k2);
}

TEST(X25519, ParsedKeyAgreesLikeRawKey) {
  auto alice = X25519PrivateKey::FromPrivate(
      FromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  ASSERT_TRUE(alice);
  EXPECT_EQ(ToHex((*alice)->publicKey()),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  for (int i = 0; i < 2; ++i) {  // the parsed key serves again
    auto k = (*alice)->Agree(
        FromHex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
    ASSERT_TRUE(k);
    EXPECT_EQ(ToHex(k->view()), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  }
  auto zero = (*alice)->Agree(Bytes(32, 0));
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().text, "x25519: bad remote public key: low order point");
  EXPECT_FALSE((*alice)->Agree(Bytes(31, 9)));
  EXPECT_FALSE(X25519PrivateKey::FromPrivate(Bytes(31, 1)));
  auto a = X25519PrivateKey::Generate();
  auto b = X25519PrivateKey::Generate();
  ASSERT_TRUE(a && b);
  EXPECT_EQ((*a)->Agree((*b)->publicKey()).value(), (*b)->Agree((*a)->publicKey()).value());
}

TEST(X25519, RefusesLowOrderPeersAndBadLengths) {
  auto me = X25519Generate();
  ASSERT_TRUE(me);
  // u = 0 and u = 1 are of small order: the shared secret would be all zero.
  for (const char* u : {"0000000000000000000000000000000000000000000000000000000000000000",
                        "0100000000000000000000000000000000000000000000000000000000000000",
                        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"}) {
    SCOPED_TRACE(u);
    auto out = X25519(me->privateKey.view(), FromHex(u));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text, "x25519: bad remote public key: low order point");
  }
  EXPECT_FALSE(X25519(me->privateKey.view(), ByteView(me->publicKey).first(31)));
  EXPECT_FALSE(X25519(me->privateKey.view().first(16), me->publicKey));
  EXPECT_FALSE(X25519FromPrivate(me->privateKey.view().first(31)));
}

struct GcmCase {
  const char* name;
  const char* key;
  const char* iv;
  const char* plaintext;
  const char* aad;
  const char* ciphertext;
  const char* tag;
};

constexpr const char* kGcmKey = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
constexpr const char* kGcmP60 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6"
    "b525b16aedf5aa0de657ba637b39";
constexpr const char* kGcmC60 =
    "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b105682"
    "8838c5f61e6393ba7a0abcc9f662";

const GcmCase kGcmCases[] = {
    {"GCM test case 13", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"GCM test case 14", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "00000000000000000000000000000000", "",
     "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"GCM test case 15", kGcmKey, "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6"
     "b525b16aedf5aa0de657ba637b391aafd255",
     "",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b105682"
     "8838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"GCM test case 16", kGcmKey, "cafebabefacedbaddecaf888", kGcmP60,
     "feedfacedeadbeeffeedfacedeadbeefabaddad2", kGcmC60, "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(Aes256Gcm, NistVectors) {
  for (const auto& c : kGcmCases) {
    SCOPED_TRACE(c.name);
    auto aead = Aes256Gcm::Create(FromHex(c.key));
    ASSERT_TRUE(aead) << aead.error().text;
    Bytes sealed = {0xAA};  // Seal appends: what was there stays
    ASSERT_TRUE((*aead)->Seal(FromHex(c.iv), FromHex(c.aad), FromHex(c.plaintext), sealed));
    EXPECT_EQ(ToHex(sealed), std::string("aa") + c.ciphertext + c.tag);

    Bytes opened;
    ASSERT_TRUE((*aead)->Open(FromHex(c.iv), FromHex(c.aad), ByteView(sealed).subspan(1), opened));
    EXPECT_EQ(ToHex(opened), c.plaintext);
  }
}

// One instance seals many messages: each must come out as a fresh instance
// would seal it, in either direction and in any interleaving.
TEST(Aes256Gcm, ReusedContextMatchesFreshOne) {
  auto reused = Aes256Gcm::Create(FromHex(kGcmKey));
  ASSERT_TRUE(reused);
  for (const auto& c : kGcmCases) {
    if (std::string(c.key) != kGcmKey) continue;
    for (int round = 0; round < 3; ++round) {
      Bytes sealed;
      ASSERT_TRUE((*reused)->Seal(FromHex(c.iv), FromHex(c.aad), FromHex(c.plaintext), sealed));
      EXPECT_EQ(ToHex(sealed), std::string(c.ciphertext) + c.tag);
      Bytes opened;
      ASSERT_TRUE((*reused)->Open(FromHex(c.iv), FromHex(c.aad), sealed, opened));
      EXPECT_EQ(ToHex(opened), c.plaintext);
    }
  }
}

TEST(Aes256Gcm, SealPartsSealsTheConcatenation) {
  auto aead = Aes256Gcm::Create(FromHex(kGcmKey));
  ASSERT_TRUE(aead);
  const auto p = FromHex(kGcmP60);
  const ByteView v(p);
  Bytes sealed;
  ASSERT_TRUE((*aead)->SealParts(
      FromHex("cafebabefacedbaddecaf888"), FromHex("feedfacedeadbeeffeedfacedeadbeefabaddad2"),
      {v.first(1), v.subspan(1, 17), ByteView{}, v.subspan(18)}, sealed));
  EXPECT_EQ(ToHex(sealed), std::string(kGcmC60) + "76fc6ece0f4e1768cddf8853bb2d551b");
}

TEST(Aes256Gcm, RefusesTamperingAndLeavesOutputUntouched) {
  auto aead = Aes256Gcm::Create(FromHex(kGcmKey));
  ASSERT_TRUE(aead);
  const auto iv = FromHex("cafebabefacedbaddecaf888");
  const auto aad = FromHex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  const auto good = FromHex(std::string(kGcmC60) + "76fc6ece0f4e1768cddf8853bb2d551b");

  for (std::size_t i : {std::size_t{0}, std::size_t{59}, good.size() - 1}) {
    Bytes bad = good;
    bad[i] ^= 0x80;
    Bytes out = {1, 2, 3};
    auto r = (*aead)->Open(iv, aad, bad, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "aes-gcm: message authentication failed");
    EXPECT_EQ(out, (Bytes{1, 2, 3}));
  }
  Bytes out;
  auto wrongAad = FromHex("feedfacedeadbeeffeedfacedeadbeefabaddad3");
  EXPECT_FALSE((*aead)->Open(iv, wrongAad, good, out));
  EXPECT_FALSE((*aead)->Open(iv, aad, ByteView(good).first(15), out));
  EXPECT_FALSE((*aead)->Open(ByteView(iv).first(8), aad, good, out));
  EXPECT_TRUE(out.empty());
  // After failures the instance still opens the genuine message.
  ASSERT_TRUE((*aead)->Open(iv, aad, good, out));
  EXPECT_EQ(ToHex(out), kGcmP60);
  EXPECT_FALSE(Aes256Gcm::Create(ByteView(good).first(16)));
}

}  // namespace
}  // namespace corvane::crypto
