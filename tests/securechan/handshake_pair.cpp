/*
 * Runs both ends of the key agreement in one process. MakePair puts the public halves of two
 * ephemerals into one transcript and, in hybrid mode, the host's ciphertext too. Each side then
 * derives its own channel from it, and the two match if the pairing codes do.
 */
#include "securechan/handshake_pair.h"

#include <gtest/gtest.h>

namespace corvane::securechan::testing {

Pair MakePair(const PairOptions& opt) {
  Pair p;
  auto h = opt.fullHostEphemeral ? NewEphemeral() : NewHostEphemeral();
  auto c = NewEphemeral();
  EXPECT_TRUE(h && c);
  if (!h || !c) return p;
  p.hostEph = std::move(*h);
  p.clientEph = std::move(*c);

  Transcript& t = p.transcript;
  t.ClientDeviceID = "client-device";
  t.ClientPublicKey = "Y2xpZW50";
  t.ClientKexPublicKey = p.clientEph->PublicBase64();
  t.Nonce = "bm9uY2U=";
  t.HostPublicKey = "aG9zdA==";
  t.HostKexPublicKey = p.hostEph->PublicBase64();

  std::optional<crypto::SecretBytes> secret;
  if (opt.pq) {
    t.ClientPQPublicKey = p.clientEph->PQPublicBase64();
    auto enc = p.hostEph->Encapsulate(t.ClientPQPublicKey);
    EXPECT_TRUE(enc) << (enc ? "" : enc.error().text);
    if (!enc) return p;
    t.PQCiphertext = enc->ciphertext;
    // Copied before the next statement moves it away: Derive takes the moved one, and tests read
    // this one to rebuild the keys.
    p.pqSecret = enc->secret;
    secret = std::move(enc->secret);
  }
  auto host = Derive(*p.hostEph, t.ClientKexPublicKey, secret, opt.hostCode, true, t);
  auto client = DeriveClient(*p.clientEph, t, opt.clientCode);
  EXPECT_TRUE(host) << (host ? "" : host.error().text);
  EXPECT_TRUE(client) << (client ? "" : client.error().text);
  if (host) p.host = std::move(*host);
  if (client) p.client = std::move(*client);
  return p;
}

}  // namespace corvane::securechan::testing
