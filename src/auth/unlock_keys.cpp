// The unlock keys, derived from the identity's Ed25519 seed, and the opening
// of a password that a phone sealed to them.
//
// A sealed password is AES-256-GCM under a transport key that both sides
// compute as SHA-256 over, in order:
//   form 1 (X25519 only): key label v1, X25519 secret, ephemeral public key,
//                         host X25519 unlock public key
//   form 2 (hybrid):      key label v2, X25519 secret, ML-KEM secret,
//                         ephemeral public key, host X25519 unlock public key,
//                         ML-KEM ciphertext
// with the AAD label of the form as additional data.
#include <array>

#include "auth/store.h"
#include "util/base64.h"

namespace corvane::auth {
namespace {

constexpr std::size_t kSeedBytes = 32;
constexpr std::size_t kX25519KeyBytes = 32;
constexpr std::size_t kGcmNonceBytes = 12;
constexpr std::size_t kMlKemSeedBytes = 64;

// Wipes a fixed-size secret when it goes out of scope.
template <std::size_t N>
struct WipedArray {
  std::array<std::uint8_t, N> a{};
  ~WipedArray() { crypto::Cleanse(a.data(), a.size()); }
};

Result<SecretText> openSealed(crypto::ByteView key, crypto::ByteView nonce, std::string_view aad,
                              crypto::ByteView sealed) {
  if (nonce.size() != kGcmNonceBytes) return Fail(std::string(kErrAesGcmParameters));
  auto gcm = crypto::Aes256Gcm::Create(key);
  if (!gcm) return Fail(std::string(kErrAesGcmParameters));
  crypto::Bytes plain;
  plain.reserve(sealed.size());  // no reallocation leaves a copy behind
  if (!(*gcm)->Open(nonce, crypto::AsBytes(aad), sealed, plain)) {
    return Fail(std::string(kErrUnlockDecrypt));
  }
  SecretText password(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
  crypto::Cleanse(plain.data(), plain.size());
  return password;
}

}  // namespace

Result<std::unique_ptr<crypto::X25519PrivateKey>> Store::hostUnlockPrivateKey() const {
  // The identity never changes after open, so its seed is read without the lock.
  if (identity_.private_key.size() < kSeedBytes) {
    return Fail("identity has no Ed25519 private key");
  }
  WipedArray<32> priv;
  priv.a = crypto::Sha256(
      {crypto::AsBytes(kUnlockX25519Label), identity_.private_key.view().first(kSeedBytes)});
  return crypto::X25519PrivateKey::FromPrivate(priv.a);
}

const Result<crypto::MlKemKeyPair>& Store::unlockPQKey() const {
  std::call_once(unlockPQ_.once, [this] {
    if (identity_.private_key.size() < kSeedBytes) {
      unlockPQ_.key = Fail("identity has no Ed25519 private key");
      return;
    }
    auto seed = crypto::HkdfSha256(identity_.private_key.view().first(kSeedBytes), {},
                                   crypto::AsBytes(kUnlockMlKemLabel), kMlKemSeedBytes);
    if (!seed) {
      unlockPQ_.key = std::unexpected(seed.error());
      return;
    }
    unlockPQ_.key = crypto::MlKem768FromSeed(seed->view());
  });
  return *unlockPQ_.key;
}

std::string Store::UnlockPublicKeyBase64() const {
  auto key = hostUnlockPrivateKey();
  return key ? util::Base64Encode((*key)->publicKey()) : std::string();
}

std::string Store::UnlockPQPublicKeyBase64() const {
  const auto& key = unlockPQKey();
  return key ? util::Base64Encode(key->publicKey) : std::string();
}

Result<SecretText> Store::DecryptUnlockPassword(std::string_view ephemeralPubKey,
                                                std::string_view pqCiphertext,
                                                std::string_view nonceText,
                                                std::string_view ciphertextText) const {
  auto hostKey = hostUnlockPrivateKey();
  if (!hostKey) return std::unexpected(hostKey.error());

  auto ephemeral = util::Base64Decode(ephemeralPubKey);
  if (!ephemeral) return Fail(std::string(kErrInvalidEphemeralKey));
  if (ephemeral->size() != kX25519KeyBytes) return Fail(std::string(kErrMalformedEphemeralKey));
  auto nonce = util::Base64Decode(nonceText);
  if (!nonce) return Fail(std::string(kErrInvalidUnlockNonce));
  auto sealed = util::Base64Decode(ciphertextText);
  if (!sealed) return Fail(std::string(kErrInvalidUnlockCiphertext));

  auto shared = (*hostKey)->Agree(*ephemeral);
  if (!shared) return Fail(std::string(kErrUnlockECDH));
  const auto& hostPublic = (*hostKey)->publicKey();

  WipedArray<32> transport;
  std::string_view aad;
  if (pqCiphertext.empty()) {
    transport.a = crypto::Sha256(
        {crypto::AsBytes(kUnlockKeyLabelV1), shared->view(), *ephemeral, hostPublic});
    aad = kUnlockAADLabelV1;
  } else {
    auto pqct = util::Base64Decode(pqCiphertext);
    if (!pqct) return Fail(std::string(kErrInvalidMlKemCiphertext));
    const auto& pqKey = unlockPQKey();
    if (!pqKey) return std::unexpected(pqKey.error());
    auto pqShared = crypto::MlKem768Decapsulate(pqKey->secretKey.view(), *pqct);
    if (!pqShared) return Fail(std::string(kErrInvalidMlKemCiphertext));
    transport.a = crypto::Sha256({crypto::AsBytes(kUnlockKeyLabelV2), shared->view(),
                                  pqShared->view(), *ephemeral, hostPublic, *pqct});
    aad = kUnlockAADLabelV2;
  }
  return openSealed(transport.a, *nonce, aad, *sealed);
}

}  // namespace corvane::auth
