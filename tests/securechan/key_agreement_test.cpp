/*
 * Checks that host and client reach the same channel keys, and that a wrong code, key or
 * transcript is refused or leaves them unable to talk. Many tests start from MakePair, which hands
 * back the ephemerals, the transcript, the ML-KEM secret and both channels. They then either seal
 * on one channel and open on the other, or repeat one step of the agreement with a single input
 * changed and compare the error text. Stream messages on a channel must be opened in the order
 * they were sealed, since both ends only count.
 */
#include <gtest/gtest.h>

#include <string>

#include "crypto/crypto.h"
#include "securechan/channel.h"
#include "securechan/client.h"
#include "securechan/handshake_pair.h"
#include "util/base64.h"

namespace corvane::securechan {
namespace {

using testing::MakePair;

std::string text(const crypto::Bytes& b) { return std::string(b.begin(), b.end()); }

// Moves the send counter of one channel and the receive counter of the other by one, so calls on a
// pair can follow each other freely. A failed ASSERT leaves only this helper; the calling test
// goes on.
void expectTalks(Channel& from, Channel& to, const std::string& msg) {
  auto sealed = from.Seal(kKindText, crypto::AsBytes(msg));
  auto opened = to.Open(sealed);
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_EQ(opened->kind, kKindText);
  EXPECT_EQ(text(opened->message), msg);
}

TEST(KeyAgreement, HostAndClientTalkBothWays) {
  struct Case {
    const char* name;
    bool pq;
    std::string code;
  };
  for (const Case& c : {Case{"hybrid", true, ""}, Case{"x25519 only", false, ""},
                        Case{"hybrid with code", true, "ABCD-2345"}}) {
    SCOPED_TRACE(c.name);
    auto p = MakePair({.pq = c.pq, .hostCode = c.code, .clientCode = c.code});
    ASSERT_TRUE(p.host && p.client);
    EXPECT_EQ(p.transcript.PQ(), c.pq);
    // Several rounds in alternation try numbers above 0 and show that the two directions count
    // independently.
    for (int i = 0; i < 3; ++i) {
      expectTalks(*p.client, *p.host, "hello " + std::to_string(i));
      expectTalks(*p.host, *p.client, "ack " + std::to_string(i));
    }
    auto frame = p.host->Seal(kKindBinary, crypto::Bytes(5000, 0x5a));
    auto opened = p.client->Open(frame);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->kind, kKindBinary);
    EXPECT_EQ(opened->message, crypto::Bytes(5000, 0x5a));

    auto dg = p.client->SealDatagram(crypto::AsBytes("input"));
    auto got = p.host->OpenDatagram(dg);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(text(*got), "input");
    auto back = p.client->OpenDatagram(p.host->SealDatagram(crypto::AsBytes("frame")));
    ASSERT_TRUE(back);
    EXPECT_EQ(text(*back), "frame");
  }
}

// The four keys differ by direction and kind: nothing sealed one way opens
// the other way, nor as the other kind.
TEST(KeyAgreement, DirectionsAndKindsUseDistinctKeys) {
  // The default options mean hybrid mode with the same empty code on both sides.
  auto p = MakePair({});
  ASSERT_TRUE(p.host && p.client);
  auto own = p.host->Seal(kKindText, crypto::AsBytes("x"));
  // Sealed as number 0 while the host also expects number 0, so the nonces agree and it is the key
  // of the other direction that makes this fail.
  EXPECT_FALSE(p.host->Open(own));
  auto dg = p.host->SealDatagram(crypto::AsBytes("x"));
  EXPECT_FALSE(p.host->OpenDatagram(dg));
  // A stream message framed as a datagram under the same number fails too.
  crypto::Bytes asDatagram(8, 0);
  auto stream = p.client->Seal(kKindText, crypto::AsBytes("y"));
  // Eight zero bytes are the header for number 0, the number the client's first Seal has just
  // used.
  asDatagram.insert(asDatagram.end(), stream.begin(), stream.end());
  EXPECT_FALSE(p.host->OpenDatagram(asDatagram));
}

// Recomputes the key schedule from its parts: X25519 secret, then ML-KEM
// secret, then the code, salted with the transcript hash, one HKDF label per
// key. A channel built from those keys must talk with Derive's.
TEST(KeyAgreement, KeyScheduleFromItsParts) {
  auto p = MakePair({.pq = true, .hostCode = "K7Q2", .clientCode = "K7Q2"});
  ASSERT_TRUE(p.host);
  auto clientPub = util::Base64Decode(p.transcript.ClientKexPublicKey);
  // The host's private half with the client's public half gives the same secret as the other way
  // round, so one end is enough.
  auto x = p.hostEph->x25519().Agree(*clientPub);
  ASSERT_TRUE(x);
  // The parts are joined without separators or lengths: 32 bytes from X25519, 32 from ML-KEM and 4
  // of code make 68. HKDF sees one string, so another order would give other keys.
  crypto::Bytes ikm(x->view().begin(), x->view().end());
  ikm.insert(ikm.end(), p.pqSecret.view().begin(), p.pqSecret.view().end());
  for (char ch : std::string("K7Q2")) ikm.push_back(static_cast<std::uint8_t>(ch));
  const auto salt = p.transcript.Hash();
  auto key = [&](std::string_view label) {
    return crypto::HkdfSha256(ikm, salt, crypto::AsBytes(label), 32).value();
  };
  // Listed as the client sees them: send then receive for streams, then the same for datagrams.
  // The labels are spelled out as literals, so changing one in the key schedule makes this test
  // fail.
  ChannelKeys clientKeys{key("corvane secure channel c2h v1"), key("corvane secure channel h2c v1"),
                         key("corvane secure channel c2h datagram v1"),
                         key("corvane secure channel h2c datagram v1")};
  auto mine = Channel::Create(clientKeys);
  ASSERT_TRUE(mine);
  // This works because p.host is still unused: it and the new channel both stand at number 0 in
  // each direction. A message sent on p beforehand would put them out of step.
  expectTalks(**mine, *p.host, "from the recomputed client");
  expectTalks(*p.host, **mine, "to the recomputed client");
  auto dg = p.host->OpenDatagram((*mine)->SealDatagram(crypto::AsBytes("d")));
  EXPECT_TRUE(dg);
}

TEST(KeyAgreement, WrongPairingCodeFailsTheFirstMessage) {
  auto p = MakePair({.pq = true, .hostCode = "ABCD2345", .clientCode = "ABCD2346"});
  // A wrong code does not stop the derivation. Each side gets a working channel with different
  // keys, and the mismatch shows only when the first message is opened.
  ASSERT_TRUE(p.host && p.client);
  auto first =
      p.host->Open(p.client->Seal(kKindText, crypto::AsBytes("{\"type\":\"hello_auth\"}")));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text, kAuthError);
  // A code on one side only is just as wrong.
  auto q = MakePair({.pq = false, .hostCode = "ABCD2345", .clientCode = ""});
  ASSERT_TRUE(q.host && q.client);
  EXPECT_FALSE(q.host->Open(q.client->Seal(kKindText, crypto::AsBytes("x"))));
}

TEST(KeyAgreement, SecretAndTranscriptMustAgree) {
  auto p = MakePair({.pq = true});
  ASSERT_TRUE(p.host);
  const std::string kex = p.transcript.ClientKexPublicKey;

  // Post-quantum transcript, secret missing.
  for (const std::optional<crypto::SecretBytes>& none :
       {std::optional<crypto::SecretBytes>{},
        std::optional<crypto::SecretBytes>{crypto::SecretBytes{}}}) {
    // An absent secret and one that is present but empty must both count as missing.
    auto r = Derive(*p.hostEph, kex, none, "", true, p.transcript);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "ml-kem secret and transcript disagree");
  }
  // Classical transcript, secret given; and a transcript with one text only.
  Transcript classical = p.transcript;
  // Both transcripts below are tried with the real ML-KEM secret, so it is the missing texts alone
  // that cause the refusal.
  classical.ClientPQPublicKey.clear();
  classical.PQCiphertext.clear();
  Transcript half = p.transcript;
  half.PQCiphertext.clear();
  for (const Transcript* t : {&classical, &half}) {
    auto r = Derive(*p.hostEph, kex, p.pqSecret, "", true, *t);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "ml-kem secret and transcript disagree");
  }
}

TEST(KeyAgreement, RefusesBadPeerKeys) {
  auto p = MakePair({.pq = false});
  ASSERT_TRUE(p.host);
  const std::optional<crypto::SecretBytes> none;
  // In order: nothing, illegal characters, valid base64 of only 3 bytes, then one byte too few and
  // one too many for a 32-byte key.
  const std::string bads[] = {"", "not base64!", "AAAA", util::Base64Encode(crypto::Bytes(31, 1)),
                              util::Base64Encode(crypto::Bytes(33, 1)),
                              // 32 bytes but unpadded: not standard base64
                              "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA"};
  for (const std::string& bad : bads) {
    SCOPED_TRACE(bad);
    auto r = Derive(*p.hostEph, bad, none, "", true, p.transcript);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "invalid peer x25519 key");
  }
  // A low-order point decodes fine; the X25519 step's own error comes through.
  const std::string zero = util::Base64Encode(crypto::Bytes(32, 0));
  auto r = Derive(*p.hostEph, zero, none, "", true, p.transcript);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "x25519: bad remote public key: low order point");
}

TEST(KeyAgreement, EncapsulateRefusesBadKeys) {
  auto eph = NewEphemeral();
  ASSERT_TRUE(eph);
  auto client = crypto::MlKem768Generate();
  ASSERT_TRUE(client);
  crypto::Bytes overQ = client->publicKey;
  // ML-KEM packs two 12-bit coefficients into three bytes. The first takes byte 0 as its low bits
  // and the low half of byte 1 as its high bits; the high half of byte 1 belongs to the second
  // coefficient and is kept. The result equals the modulus 3329, one more than the largest allowed
  // value, while the key's length stays right.
  overQ[0] = 0x01;  // first coefficient 0xD01 = 3329
  overQ[1] = static_cast<std::uint8_t>((overQ[1] & 0xf0) | 0x0d);
  // Not base64, empty, one byte short of the 1184 of a real key, and a full-length key with a
  // coefficient out of range.
  for (const std::string& bad :
       {std::string("%%%"), std::string(""), util::Base64Encode(crypto::Bytes(1183, 0)),
        util::Base64Encode(overQ)}) {
    auto r = (*eph)->Encapsulate(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "invalid ml-kem key");
  }
  auto ok = (*eph)->Encapsulate(util::Base64Encode(client->publicKey));
  ASSERT_TRUE(ok);
  EXPECT_EQ(util::Base64Decode(ok->ciphertext)->size(), crypto::kMlKemCiphertextBytes);
  auto ss =
      crypto::MlKem768Decapsulate(client->secretKey.view(), *util::Base64Decode(ok->ciphertext));
  ASSERT_TRUE(ss);
  // ML-KEM answers a wrong ciphertext of the right length with an unrelated secret instead of an
  // error, so only comparing the secrets proves that both sides agree.
  EXPECT_EQ(*ss, ok->secret);
}

TEST(KeyAgreement, ClientRefusesForeignCiphertextOrKey) {
  auto p = MakePair({.pq = true});
  ASSERT_TRUE(p.client);
  Transcript t = p.transcript;
  // Valid base64, but at most 18 bytes where ML-KEM-768 needs 1088, so it is the length that is
  // refused.
  t.PQCiphertext = "bm90IGEgY2lwaGVydGV4dA==";
  auto r = DeriveClient(*p.clientEph, t, "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "invalid ml-kem ciphertext");
  auto other = NewEphemeral();
  ASSERT_TRUE(other);
  // Back to the good transcript, so that the ciphertext fits again and the foreign public key is
  // the only fault.
  t = p.transcript;
  t.ClientPQPublicKey = (*other)->PQPublicBase64();
  r = DeriveClient(*p.clientEph, t, "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "securechan: transcript carries another ml-kem key");
}

// The host's ephemeral carries no ML-KEM key pair, yet agrees keys with a
// client's full one whether or not the client offered ML-KEM; a host given
// a client's full ephemeral (the older way) still agrees as well.
TEST(KeyAgreement, HostEphemeralAgreesWithClientEphemeral) {
  struct Case {
    const char* name;
    bool pq;
    bool fullHostEphemeral;
  };
  for (const Case& c : {Case{"x25519-only host, hybrid", true, false},
                        Case{"x25519-only host, classical", false, false},
                        Case{"full host ephemeral, hybrid", true, true},
                        Case{"full host ephemeral, classical", false, true}}) {
    SCOPED_TRACE(c.name);
    auto p = MakePair({.pq = c.pq, .fullHostEphemeral = c.fullHostEphemeral});
    ASSERT_TRUE(p.host && p.client);
    // The kind of host ephemeral and the mode are independent. Encapsulating needs just the
    // client's public key, so a host without an ML-KEM pair can still run hybrid mode.
    EXPECT_EQ(p.hostEph->HasPQ(), c.fullHostEphemeral);
    EXPECT_TRUE(p.clientEph->HasPQ());
    EXPECT_EQ(p.transcript.PQ(), c.pq);
    EXPECT_EQ(p.pqSecret.size(), c.pq ? crypto::kMlKemSharedSecretBytes : 0u);
    expectTalks(*p.client, *p.host, "hello_auth");
    expectTalks(*p.host, *p.client, "auth_ok");
    auto dg = p.host->OpenDatagram(p.client->SealDatagram(crypto::AsBytes("input")));
    ASSERT_TRUE(dg) << dg.error().text;
    EXPECT_EQ(text(*dg), "input");
  }
}

TEST(KeyAgreement, HostEphemeralHasOnlyX25519) {
  auto host = NewHostEphemeral();
  auto again = NewHostEphemeral();
  ASSERT_TRUE(host && again);
  EXPECT_FALSE((*host)->HasPQ());
  // Without a pair the text is empty, not an error.
  EXPECT_EQ((*host)->PQPublicBase64(), "");
  EXPECT_EQ(util::Base64Decode((*host)->PublicBase64())->size(), 32u);
  EXPECT_NE((*host)->PublicBase64(), (*again)->PublicBase64());

  // Nothing to decapsulate with, even a well-formed ciphertext.
  auto client = NewEphemeral();
  ASSERT_TRUE(client);
  auto enc = (*host)->Encapsulate((*client)->PQPublicBase64());
  ASSERT_TRUE(enc) << enc.error().text;
  auto ss = (*host)->Decapsulate(enc->ciphertext);
  ASSERT_FALSE(ss);
  EXPECT_EQ(ss.error().text, "securechan: no ml-kem key pair");
  // The client opens the very ciphertext the host was refused, so the refusal came from the
  // missing key pair and not from the ciphertext.
  auto back = (*client)->Decapsulate(enc->ciphertext);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, enc->secret);
}

TEST(KeyAgreement, EphemeralsAreFresh) {
  auto a = NewEphemeral();
  auto b = NewEphemeral();
  ASSERT_TRUE(a && b);
  // Both halves are compared, since a new X25519 key beside a repeated ML-KEM key would still
  // share key material between handshakes.
  EXPECT_NE((*a)->PublicBase64(), (*b)->PublicBase64());
  EXPECT_NE((*a)->PQPublicBase64(), (*b)->PQPublicBase64());
  EXPECT_EQ(util::Base64Decode((*a)->PublicBase64())->size(), 32u);
  EXPECT_EQ(util::Base64Decode((*a)->PQPublicBase64())->size(), crypto::kMlKemPublicKeyBytes);
}

}  // namespace
}  // namespace corvane::securechan
