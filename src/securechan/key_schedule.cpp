// Derive: the hybrid key schedule of the channel.
#include <array>

#include "securechan/channel.h"
#include "securechan/labels.h"
#include "util/base64.h"

namespace corvane::securechan {

namespace {

constexpr std::size_t kKeyBytes = 32;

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

  // One extract, then one expand per key, in this order.
  const auto salt = transcript.Hash();
  const std::array<crypto::ByteView, 4> labels = {
      crypto::AsBytes(kStreamLabelC2H), crypto::AsBytes(kStreamLabelH2C),
      crypto::AsBytes(kDatagramLabelC2H), crypto::AsBytes(kDatagramLabelH2C)};
  auto derived = crypto::HkdfSha256Keys(ikm.view(), salt, labels, kKeyBytes);
  if (!derived) return std::unexpected(derived.error());
  auto& k = *derived;  // c2h, h2c, datagram c2h, datagram h2c

  ChannelKeys keys;
  if (isHost) {
    keys = {std::move(k[1]), std::move(k[0]), std::move(k[3]), std::move(k[2])};
  } else {
    keys = {std::move(k[0]), std::move(k[1]), std::move(k[2]), std::move(k[3])};
  }
  return Channel::Create(keys);
}

}  // namespace corvane::securechan
