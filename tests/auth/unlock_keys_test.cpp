// The unlock keys and the opening of sealed unlock passwords, against a
// phone side written from the wire rules (unlock_client.h).
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "auth/auth_fixture.h"
#include "auth/store.h"
#include "auth/unlock_client.h"
#include "auth/unlock_escrow.h"

namespace corvane::auth {
namespace {

using testing::PhoneSeal;
using testing::SealUnlockPassword;
using testing::TempDir;

// The same fill byte gives the same identity each time, so a test can rebuild a host's keys
// without asking the store. The device id is derived from the public key, which therefore has to
// be assigned first.
Identity fixedIdentity(std::uint8_t fill) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(fill);
  auto keys = crypto::Ed25519FromSeed(seed);
  Identity id;
  id.public_key.assign(keys->publicKey.begin(), keys->publicKey.end());
  id.private_key = std::move(keys->privateKey);
  id.device_id = devicechain::DeviceIDForKey(crypto::ByteView(id.public_key));
  id.device_name = "host";
  return id;
}

// Two calls with the same fill give the same host; a test that needs two hosts must pass different
// values.
std::unique_ptr<Store> memoryStore(std::uint8_t fill = 7) {
  return NewMemoryStore(fixedIdentity(fill), "");
}

// The labels go into the key derivations and the additional data, so one changed byte gives values
// that a phone no longer shares. The lengths catch a lost or added character.
TEST(UnlockLabels, HaveTheirFixedLengthsAndDiffer) {
  struct Case {
    std::string_view label;
    std::size_t bytes;
  };
  const Case cases[] = {
      {kUnlockX25519Label, 32}, {kUnlockMlKemLabel, 33}, {kUnlockKeyLabelV1, 25},
      {kUnlockKeyLabelV2, 25},  {kUnlockAADLabelV1, 28}, {kUnlockAADLabelV2, 28},
      {kEscrowLabel, 27},
  };
  std::set<std::string_view> seen;
  for (const auto& c : cases) {
    EXPECT_EQ(c.label.size(), c.bytes) << c.label;
    // insert reports false for a label already seen. Two equal labels would no longer keep their
    // uses apart.
    EXPECT_TRUE(seen.insert(c.label).second) << "duplicate " << c.label;
  }
  EXPECT_EQ(kUnlockX25519Label, "corvane screen unlock x25519 key");
  EXPECT_EQ(kUnlockMlKemLabel, "corvane screen unlock ml-kem seed");
  EXPECT_EQ(kEscrowLabel, "corvane password escrow v1/");
}

// What a phone built against the published formulas expects of a host whose
// identity seed is known.
TEST(UnlockKeys, FollowTheDerivationFromTheIdentitySeed) {
  auto store = memoryStore();
  auto id = fixedIdentity(7);
  // The first 32 bytes of the Ed25519 private key are its seed. This is a view into id, which must
  // stay alive while it is used.
  auto seed = id.private_key.view().first(32);

  // The X25519 private key is SHA-256 over the label followed by the seed, in that order.
  auto x = crypto::X25519FromPrivate(crypto::Sha256({crypto::AsBytes(kUnlockX25519Label), seed}));
  ASSERT_TRUE(x);
  EXPECT_EQ(store->UnlockPublicKeyBase64(), util::Base64Encode(x->publicKey));

  // ML-KEM needs a 64-byte seed, more than one SHA-256 output, so HKDF stretches the same identity
  // seed under its own label.
  auto pqSeed = crypto::HkdfSha256(seed, {}, crypto::AsBytes(kUnlockMlKemLabel), 64);
  ASSERT_TRUE(pqSeed);
  auto pq = crypto::MlKem768FromSeed(pqSeed->view());
  ASSERT_TRUE(pq);
  EXPECT_EQ(store->UnlockPQPublicKeyBase64(), util::Base64Encode(pq->publicKey));
  auto pqPub = util::Base64Decode(store->UnlockPQPublicKeyBase64());
  ASSERT_TRUE(pqPub);
  EXPECT_EQ(pqPub->size(), crypto::kMlKemPublicKeyBytes);
  EXPECT_TRUE(crypto::MlKem768CheckPublicKey(*pqPub));
}

TEST(UnlockKeys, StayAcrossRestartsAndChangeWithANewIdentity) {
  TempDir dir;
  auto first = LoadOrCreateStore(dir.path(), "");
  ASSERT_TRUE(first);
  const std::string x = (*first)->UnlockPublicKeyBase64();
  const std::string pq = (*first)->UnlockPQPublicKeyBase64();
  ASSERT_FALSE(x.empty());
  ASSERT_FALSE(pq.empty());
  // The arrow reaches through the result to the unique_ptr inside, so this destroys the store and
  // leaves the result holding a null pointer.
  first->reset();

  auto again = LoadOrCreateStore(dir.path(), "");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->UnlockPublicKeyBase64(), x);
  EXPECT_EQ((*again)->UnlockPQPublicKeyBase64(), pq);
  again->reset();

  // Deleting just the identity file changes both unlock keys, which shows that they follow the
  // identity and are not stored on their own.
  std::filesystem::remove(dir.path() / kIdentityFile);
  auto fresh = LoadOrCreateStore(dir.path(), "");
  ASSERT_TRUE(fresh);
  EXPECT_NE((*fresh)->UnlockPublicKeyBase64(), x);
  EXPECT_NE((*fresh)->UnlockPQPublicKeyBase64(), pq);
}

TEST(UnlockKeys, AreEmptyAndFailDecryptionWithoutAPrivateKey) {
  Identity id = fixedIdentity(3);
  // The public key and the device id stay; only the part that the unlock keys are derived from is
  // taken away.
  id.private_key = crypto::SecretBytes();
  auto store = NewMemoryStore(std::move(id), "");
  EXPECT_EQ(store->UnlockPublicKeyBase64(), "");
  EXPECT_EQ(store->UnlockPQPublicKeyBase64(), "");
  // A second host supplies valid keys to seal to, as this store publishes none. The request is
  // then well formed and the missing private key is what fails.
  auto other = memoryStore();
  auto req = SealUnlockPassword(other->UnlockPublicKeyBase64(), other->UnlockPQPublicKeyBase64(),
                                "pw", {.hybrid = false});
  auto got = store->DecryptUnlockPassword(req.ephemeral_pub_key, req.pq_ciphertext, req.nonce,
                                          req.ciphertext);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "identity has no Ed25519 private key");
}

// Eight threads may all be the first to ask for the key; whichever derives it, they must all see
// the same complete value.
TEST(UnlockKeys, ConcurrentFirstUsesDeriveOneKey) {
  auto store = memoryStore();
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  // s refers to an element of the vector, so each thread writes its own slot. The vector has its
  // full size from the start and does not move them.
  for (auto& s : seen) threads.emplace_back([&] { s = store->UnlockPQPublicKeyBase64(); });
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, seen.front());
  EXPECT_FALSE(seen.front().empty());
}

TEST(DecryptUnlockPassword, OpensBothFormsOfTheSamePassword) {
  auto store = memoryStore();
  // The empty password is a valid one: its ciphertext is the authentication tag alone, and it
  // opens to an empty text rather than an error.
  for (std::string_view password : {"hunter2", "登录密码 with spaces", ""}) {
    for (bool hybrid : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "hybrid=" << hybrid << " password=" << password);
      auto req = SealUnlockPassword(store->UnlockPublicKeyBase64(),
                                    store->UnlockPQPublicKeyBase64(), password, {.hybrid = hybrid});
      // The ML-KEM ciphertext is what tells the two forms apart on the wire; DecryptUnlockPassword
      // is given no other sign of the form.
      EXPECT_EQ(req.pq_ciphertext.empty(), !hybrid);
      auto got = store->DecryptUnlockPassword(req.ephemeral_pub_key, req.pq_ciphertext, req.nonce,
                                              req.ciphertext);
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(got->str(), password);
    }
  }
}

TEST(DecryptUnlockPassword, RefusesEachFaultWithItsText) {
  auto store = memoryStore();
  const std::string x = store->UnlockPublicKeyBase64();
  const std::string pq = store->UnlockPQPublicKeyBase64();
  // Gives valid base64 of any decoded length, so a case gets past the decoding step and fails on
  // the length or the content.
  auto b64 = [](std::size_t n, std::uint8_t fill = 1) {
    return util::Base64Encode(std::vector<std::uint8_t>(n, fill));
  };
  using Req = protocol::UnlockHostRequest;
  // seal selects how the phone seals, by default form 2; spoil then damages the finished request;
  // error is the exact text expected.
  struct Case {
    std::string name;
    PhoneSeal seal;
    std::function<void(Req&)> spoil;
    std::string_view error;
  };
  // The cases fail at different depths. A form-2 request stripped of its ML-KEM ciphertext is
  // taken as form 1, which derives another key, so the tag does not match. A 16-byte nonce decodes
  // well and is refused only by the cipher. The ciphertext from another encapsulation is valid for
  // this host but yields another shared secret.
  const Case cases[] = {
      {"ephemeral not base64",
       {},
       [](Req& r) { r.ephemeral_pub_key = "not base64!"; },
       kErrInvalidEphemeralKey},
      {"ephemeral of 31 bytes",
       {},
       [&](Req& r) { r.ephemeral_pub_key = b64(31); },
       kErrMalformedEphemeralKey},
      {"nonce not base64", {}, [](Req& r) { r.nonce = "***"; }, kErrInvalidUnlockNonce},
      {"ciphertext not base64",
       {},
       [](Req& r) { r.ciphertext = "a"; },
       kErrInvalidUnlockCiphertext},
      {"first failure wins",
       {},
       [&](Req& r) {
         // Both fields are bad here; the expected text shows that the ephemeral key is checked
         // before the nonce.
         r.ephemeral_pub_key = b64(31);
         r.nonce = "***";
       },
       kErrMalformedEphemeralKey},
      {"low-order ephemeral key",
       {},
       [&](Req& r) { r.ephemeral_pub_key = b64(32, 0); },
       kErrUnlockECDH},
      {"ML-KEM ciphertext not base64",
       {},
       [](Req& r) { r.pq_ciphertext = "%%%%"; },
       kErrInvalidMlKemCiphertext},
      {"ML-KEM ciphertext too short",
       {},
       [&](Req& r) { r.pq_ciphertext = b64(100); },
       kErrInvalidMlKemCiphertext},
      {"form-1 additional data sent as form 2",
       {.hybrid = true, .aad = kUnlockAADLabelV1},
       [](Req&) {},
       kErrUnlockDecrypt},
      {"form-2 request without its ML-KEM ciphertext",
       {},
       [](Req& r) { r.pq_ciphertext = ""; },
       kErrUnlockDecrypt},
      {"nonce of 16 bytes", {}, [&](Req& r) { r.nonce = b64(16); }, kErrAesGcmParameters},
      {"tampered ciphertext",
       {.hybrid = false},
       [](Req& r) {
         // Decodes, flips one bit and encodes again, so the text stays valid base64 and the fault
         // is found by the authentication tag.
         auto c = *util::Base64Decode(r.ciphertext);
         c[0] ^= 1;
         r.ciphertext = util::Base64Encode(c);
       },
       kErrUnlockDecrypt},
      {"ciphertext shorter than its tag",
       {.hybrid = false},
       [&](Req& r) { r.ciphertext = b64(4); },
       kErrUnlockDecrypt},
      {"ML-KEM ciphertext of another encapsulation",
       {},
       [&](Req& r) { r.pq_ciphertext = SealUnlockPassword(x, pq, "other").pq_ciphertext; },
       kErrUnlockDecrypt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sealed anew for each case, so the request has no fault but the one the case puts in.
    Req req = SealUnlockPassword(x, pq, "secret", c.seal);
    c.spoil(req);
    auto got = store->DecryptUnlockPassword(req.ephemeral_pub_key, req.pq_ciphertext, req.nonce,
                                            req.ciphertext);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, c.error);
  }
}

TEST(DecryptUnlockPassword, RefusesAPasswordSealedToAnotherHost) {
  // Different fill bytes give two hosts with different unlock keys. The request is intact, so only
  // the authentication tag can reveal that it was meant for the other one.
  auto host = memoryStore(7);
  auto other = memoryStore(8);
  auto req = SealUnlockPassword(other->UnlockPublicKeyBase64(), other->UnlockPQPublicKeyBase64(),
                                "secret");
  auto got = host->DecryptUnlockPassword(req.ephemeral_pub_key, req.pq_ciphertext, req.nonce,
                                         req.ciphertext);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, kErrUnlockDecrypt);
}

TEST(SecretText, MovesLeaveNothingBehind) {
  // A short text is the harder case: common std::string implementations keep it inside the object,
  // where a move copies the characters instead of handing over a buffer.
  SecretText a("short");
  SecretText b(std::move(a));
  EXPECT_EQ(b.str(), "short");
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the wiped source is the point
  // Move assignment is separate code from the move constructor used above, so it needs its own
  // check that the source ends up empty.
  SecretText c;
  c = std::move(b);
  EXPECT_EQ(c.str(), "short");
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace corvane::auth
