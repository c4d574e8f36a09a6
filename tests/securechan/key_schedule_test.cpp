// The key schedule derives its four keys with one HKDF extract and one expand
// per key; these tests hold it to the per-key HKDF it replaced, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "securechan/channel.h"
#include "securechan/handshake_pair.h"
#include "securechan/labels.h"
#include "util/base64.h"

namespace corvane::securechan {
namespace {

using testing::MakePair;

// Copies the characters only, with no terminating zero, as a label enters HKDF.
crypto::Bytes bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(HkdfSha256Keys, EachKeyEqualsItsOwnHkdf) {
  struct Case {
    const char* name;
    crypto::Bytes ikm;
    crypto::Bytes salt;
    std::vector<crypto::Bytes> infos;
    std::size_t length;
  };
  const Case cases[] = {
      {.name = "channel labels",
       .ikm = crypto::Bytes(68, 0x42),
       .salt = crypto::Bytes(32, 0x17),
       .infos = {bytes(kStreamLabelC2H), bytes(kStreamLabelH2C), bytes(kDatagramLabelC2H),
                 bytes(kDatagramLabelH2C)},
       .length = 32},
      // An empty info between two others must not inherit the label before it.
      {.name = "empty salt and an empty info",
       .ikm = bytes("input key material"),
       .salt = {},
       .infos = {bytes("a"), {}, bytes("b")},
       .length = 32},
      {.name = "empty input, several blocks",
       .ikm = {},
       .salt = bytes("salt"),
       .infos = {bytes("one"), bytes("two")},
       .length = 80},
      {.name = "one info",
       .ikm = bytes("k"),
       .salt = bytes("s"),
       .infos = {bytes("i")},
       .length = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These are views into c.infos, so the case has to stay alive while they are in use.
    std::vector<crypto::ByteView> infos(c.infos.begin(), c.infos.end());
    // All keys come from one call here and from a call each below, and must match in value and
    // order. Length 80 takes three SHA-256 blocks (32 + 32 + 16), so it also covers the chaining
    // from block to block; length 1 covers cutting a block short.
    auto keys = crypto::HkdfSha256Keys(c.ikm, c.salt, infos, c.length);
    ASSERT_TRUE(keys) << keys.error().text;
    ASSERT_EQ(keys->size(), c.infos.size());
    for (std::size_t i = 0; i < c.infos.size(); ++i) {
      auto one = crypto::HkdfSha256(c.ikm, c.salt, c.infos[i], c.length);
      ASSERT_TRUE(one);
      EXPECT_EQ((*keys)[i], *one) << "key " << i;
    }
    // Distinct labels give distinct keys.
    for (std::size_t i = 1; i < keys->size(); ++i) EXPECT_FALSE((*keys)[i] == (*keys)[0]);
  }
}

TEST(HkdfSha256Keys, Rfc5869FirstCaseAndBadLengths) {
  const crypto::Bytes ikm(22, 0x0b);
  const crypto::Bytes salt = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const crypto::Bytes info = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9};
  const std::vector<crypto::ByteView> infos = {info};
  auto keys = crypto::HkdfSha256Keys(ikm, salt, infos, 42);
  ASSERT_TRUE(keys);
  // The expected 42 bytes in base64. They span two blocks, 32 + 10.
  auto want = util::Base64Decode("PLJfJfqs1XqQQ09k0DYvKi0tCpDPGlpMXbAtVuzExb80AHII1biHGFhl");
  ASSERT_TRUE(want);
  EXPECT_EQ((*keys)[0], crypto::SecretBytes(*want));
  // HKDF numbers its blocks with a single byte, so 255 blocks of 32 bytes, 8160 in all, is the
  // most it can give. Asking for 8161 must fail, and this function refuses a length of zero too.
  EXPECT_FALSE(crypto::HkdfSha256Keys(ikm, salt, infos, 0));
  EXPECT_FALSE(crypto::HkdfSha256Keys(ikm, salt, infos, 255 * 32 + 1));
}

// Sends one stream message and one datagram, because each uses a key of its own: a wrong datagram
// key would not show in the stream check.
void expectOpens(Channel& from, Channel& to) {
  auto opened = to.Open(from.Seal(kKindText, crypto::AsBytes("m")));
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_EQ(opened->message, crypto::Bytes{'m'});
  auto dg = to.OpenDatagram(from.SealDatagram(crypto::AsBytes("d")));
  ASSERT_TRUE(dg) << dg.error().text;
  EXPECT_EQ(*dg, crypto::Bytes{'d'});
}

// Channels built from the keys of four separate HKDF calls (extract and
// expand each) talk with Derive's on both ends, in every mode.
TEST(KeySchedule, MatchesOneHkdfPerKey) {
  struct Case {
    const char* name;
    bool pq;
    std::string code;
  };
  for (const Case& c :
       {Case{"x25519 only", false, ""}, Case{"hybrid", true, ""},
        Case{"x25519 with code", false, "ABCD2345"}, Case{"hybrid with code", true, "ABCD2345"}}) {
    SCOPED_TRACE(c.name);
    auto p = MakePair({.pq = c.pq, .hostCode = c.code, .clientCode = c.code});
    ASSERT_TRUE(p.host && p.client);
    auto clientPub = util::Base64Decode(p.transcript.ClientKexPublicKey);
    ASSERT_TRUE(clientPub);
    auto x = p.hostEph->x25519().Agree(*clientPub);
    ASSERT_TRUE(x);
    // The parts are joined in a fixed order, and an absent one adds nothing. That gives 32 bytes
    // for X25519 alone, 64 for hybrid, and 8 more in each mode when the code is set.
    crypto::Bytes ikm(x->view().begin(), x->view().end());
    ikm.insert(ikm.end(), p.pqSecret.view().begin(), p.pqSecret.view().end());
    ikm.insert(ikm.end(), c.code.begin(), c.code.end());
    const auto salt = p.transcript.Hash();
    auto key = [&](std::string_view label) {
      return crypto::HkdfSha256(ikm, salt, crypto::AsBytes(label), 32).value();
    };
    auto c2h = key(kStreamLabelC2H), h2c = key(kStreamLabelH2C);
    auto dc2h = key(kDatagramLabelC2H), dh2c = key(kDatagramLabelH2C);
    // ChannelKeys lists send before receive, for streams and then for datagrams. The host's list
    // is therefore the client's with each pair swapped; given the same list, both ends would send
    // with one key and expect the other.
    auto oldClient = Channel::Create(ChannelKeys{c2h, h2c, dc2h, dh2c});
    auto oldHost = Channel::Create(ChannelKeys{h2c, c2h, dh2c, dc2h});
    ASSERT_TRUE(oldClient && oldHost);
    // Each rebuilt channel stands in for one end and talks with the opposite end of p. Every one
    // of the four channels seals once and opens once per kind, so all of them are at number 0 when
    // used. Letting p.host and p.client talk to each other first would break that.
    expectOpens(**oldClient, *p.host);
    expectOpens(*p.host, **oldClient);
    expectOpens(**oldHost, *p.client);
    expectOpens(*p.client, **oldHost);
  }
}

}  // namespace
}  // namespace corvane::securechan
