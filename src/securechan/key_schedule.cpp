// Derive: the hybrid key schedule of the channel.
#include "securechan/channel.h"
#include "util/base64.h"

namespace corvane::securechan {

namespace {

constexpr std::size_t kKeyBytes = 32;

Result<crypto::SecretBytes> expand(const crypto::SecretBytes& ikm, crypto::ByteView salt,
                                   std::string_view label) {
  return crypto::HkdfSha256(ikm.view(), salt, crypto::AsBytes(label), kKeyBytes);
}

}  // namespace

Result<std::unique_ptr<Channel>> Derive(const Ephemeral& ephemeral, std::string_view peerX25519,
                                        const std::optional<crypto::SecretBytes>& mlkemSecret,
                                        std::string_view pairingCode, bool isHost,
                                        const Transcript& transcript) {
  // A post-quantum transcript without its secret (or the reverse) would bind
  // keys to texts that did not make them.
  const bool haveSecret = mlkemSecret.has_value() && !mlkemSecret->empty();
  if (transcript.PQ() != haveSecret) return Fail("ml-kem secret and transcript disagree");
  if (haveSecret && mlkemSecret->size() != crypto::kMlKemSharedSecretBytes) {
    return Fail("securechan: ml-kem secret must be 32 bytes");
  }

  auto peer = util::Base64Decode(peerX25519);
  if (!peer || peer->size() != 32) return Fail("invalid peer x25519 key");
  auto shared = ephemeral.x25519().Agree(*peer);
  if (!shared) return std::unexpected(shared.error());

  crypto::SecretBytes ikm(shared->size() + (haveSecret ? mlkemSecret->size() : 0) +
                          pairingCode.size());
  auto at = std::copy(shared->view().begin(), shared->view().end(), ikm.data());
  if (haveSecret) at = std::copy(mlkemSecret->view().begin(), mlkemSecret->view().end(), at);
  std::copy(pairingCode.begin(), pairingCode.end(), at);

  const auto salt = transcript.Hash();
  auto c2h = expand(ikm, salt, kStreamLabelC2H);
  auto h2c = expand(ikm, salt, kStreamLabelH2C);
  auto dc2h = expand(ikm, salt, kDatagramLabelC2H);
  auto dh2c = expand(ikm, salt, kDatagramLabelH2C);
  for (auto* r : {&c2h, &h2c, &dc2h, &dh2c}) {
    if (!*r) return std::unexpected(r->error());
  }

  ChannelKeys keys;
  if (isHost) {
    keys = {std::move(*h2c), std::move(*c2h), std::move(*dh2c), std::move(*dc2h)};
  } else {
    keys = {std::move(*c2h), std::move(*h2c), std::move(*dc2h), std::move(*dh2c)};
  }
  return Channel::Create(keys);
}

}  // namespace corvane::securechan
