/*
 * Holds the key pairs of one handshake and converts between their raw bytes and the base64 texts
 * that are exchanged. A client's object from NewEphemeral can decapsulate, while a host's from
 * NewHostEphemeral has no ML-KEM pair and only encapsulates to the client's key. Both sides end
 * with the same ML-KEM secret.
 */
#include "securechan/ephemeral.h"

#include "util/base64.h"

namespace corvane::securechan {

Ephemeral::Ephemeral(std::unique_ptr<crypto::X25519PrivateKey> x25519,
                     std::optional<crypto::MlKemKeyPair> mlkem)
    : x25519_(std::move(x25519)), mlkem_(std::move(mlkem)) {}

// Relies on the constructor having been given a non-null X25519 key.
std::string Ephemeral::PublicBase64() const { return util::Base64Encode(x25519_->publicKey()); }

std::string Ephemeral::PQPublicBase64() const {
  return mlkem_ ? util::Base64Encode(mlkem_->publicKey) : std::string();
}

Result<Encapsulation> Ephemeral::Encapsulate(std::string_view clientEncapsulationKey) const {
  auto key = util::Base64Decode(clientEncapsulationKey);
  if (!key) return Fail("invalid ml-kem key");
  auto enc = crypto::MlKem768Encapsulate(*key);  // checks the key, same text
  if (!enc) return std::unexpected(enc.error());
  return Encapsulation{std::move(enc->sharedSecret), util::Base64Encode(enc->ciphertext)};
}

Result<crypto::SecretBytes> Ephemeral::Decapsulate(std::string_view ciphertext) const {
  if (!mlkem_) return Fail("securechan: no ml-kem key pair");
  auto ct = util::Base64Decode(ciphertext);
  // Only encoding and length are checked here. A ciphertext made for another key still yields a
  // secret, just not the host's.
  if (!ct || ct->size() != crypto::kMlKemCiphertextBytes) return Fail("invalid ml-kem ciphertext");
  return crypto::MlKem768Decapsulate(mlkem_->secretKey.view(), *ct);
}

Result<std::unique_ptr<Ephemeral>> NewEphemeral() {
  auto x = crypto::X25519PrivateKey::Generate();
  if (!x) return std::unexpected(x.error());
  auto k = crypto::MlKem768Generate();
  if (!k) return std::unexpected(k.error());
  return std::make_unique<Ephemeral>(std::move(*x), std::move(*k));
}

Result<std::unique_ptr<Ephemeral>> NewHostEphemeral() {
  auto x = crypto::X25519PrivateKey::Generate();
  if (!x) return std::unexpected(x.error());
  // Without the ML-KEM pair, PQPublicBase64 gives an empty text and Decapsulate fails.
  return std::make_unique<Ephemeral>(std::move(*x), std::nullopt);
}

}  // namespace corvane::securechan
