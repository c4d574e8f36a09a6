#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "crypto/crypto.h"
#include "crypto/ossl_handles.h"

namespace corvane::crypto {

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr const char* kLowOrder = "x25519: bad remote public key: low order point";

bool allZero(ByteView v) {
  std::uint8_t acc = 0;
  for (std::uint8_t b : v) acc |= b;  // no early exit: the secret's shape stays hidden
  return acc == 0;
}

// Parsing a raw private key makes OpenSSL compute its public key: a full
// scalar multiplication, which is why parsed keys are worth keeping.
Result<detail::Pkey> parsePrivate(ByteView private32) {
  if (private32.size() != kKeyBytes) return Fail("x25519: bad private key length");
  detail::Pkey key = detail::RawPrivateKey(detail::KeyType::kX25519, private32.data());
  if (!key) return Fail("x25519: bad private key");
  return key;
}

Result<std::array<std::uint8_t, 32>> rawPublic(EVP_PKEY* key) {
  std::array<std::uint8_t, 32> pub{};
  std::size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(key, pub.data(), &len) != 1 || len != kKeyBytes) {
    return Fail(detail::LastOpensslError("x25519: public key"));
  }
  return pub;
}

Result<SecretBytes> agree(EVP_PKEY* priv, ByteView peerPublic32) {
  if (peerPublic32.size() != kKeyBytes) return Fail("x25519: bad public key length");
  detail::Pkey peer = detail::RawPublicKey(detail::KeyType::kX25519, peerPublic32.data());
  if (!peer) return Fail("x25519: bad public key");
  detail::PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, priv, nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1) {
    return Fail(detail::LastOpensslError("x25519: derive setup"));
  }
  SecretBytes secret(kKeyBytes);
  std::size_t len = secret.size();
  // OpenSSL itself refuses an all-zero result (a low-order peer point) with
  // a derive failure; the explicit check keeps that promise whatever the
  // provider does.
  if (EVP_PKEY_derive(ctx.get(), secret.data(), &len) != 1) {
    ERR_clear_error();
    return Fail(kLowOrder);
  }
  if (len != kKeyBytes || allZero(secret.view())) return Fail(kLowOrder);
  return secret;
}

}  // namespace

Result<X25519KeyPair> X25519Generate() {
  SecretBytes priv(kKeyBytes);
  if (auto r = RandomFill(priv.span()); !r) return std::unexpected(r.error());
  return X25519FromPrivate(priv.view());
}

Result<X25519KeyPair> X25519FromPrivate(ByteView private32) {
  auto key = parsePrivate(private32);
  if (!key) return std::unexpected(key.error());
  auto pub = rawPublic(key->get());
  if (!pub) return std::unexpected(pub.error());
  X25519KeyPair pair;
  pair.publicKey = *pub;
  pair.privateKey = SecretBytes(private32);
  return pair;
}

Result<SecretBytes> X25519(ByteView private32, ByteView peerPublic32) {
  if (peerPublic32.size() != kKeyBytes) return Fail("x25519: bad public key length");
  auto key = parsePrivate(private32);
  if (!key) return std::unexpected(key.error());
  return agree(key->get(), peerPublic32);
}

struct X25519PrivateKey::Impl {
  detail::Pkey key;
  std::array<std::uint8_t, 32> publicKey{};
};

X25519PrivateKey::X25519PrivateKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X25519PrivateKey::~X25519PrivateKey() = default;

// OpenSSL draws the key itself: no private bytes pass through this layer.
Result<std::unique_ptr<X25519PrivateKey>> X25519PrivateKey::Generate() {
  detail::Pkey key = detail::GenerateKey(detail::KeyType::kX25519);
  if (!key) return Fail("x25519: key generation failed");
  auto pub = rawPublic(key.get());
  if (!pub) return std::unexpected(pub.error());
  auto impl = std::make_unique<Impl>(Impl{std::move(key), *pub});
  return std::unique_ptr<X25519PrivateKey>(new X25519PrivateKey(std::move(impl)));
}

Result<std::unique_ptr<X25519PrivateKey>> X25519PrivateKey::FromPrivate(ByteView private32) {
  auto key = parsePrivate(private32);
  if (!key) return std::unexpected(key.error());
  auto pub = rawPublic(key->get());
  if (!pub) return std::unexpected(pub.error());
  auto impl = std::make_unique<Impl>(Impl{std::move(*key), *pub});
  return std::unique_ptr<X25519PrivateKey>(new X25519PrivateKey(std::move(impl)));
}

const std::array<std::uint8_t, 32>& X25519PrivateKey::publicKey() const { return impl_->publicKey; }

Result<SecretBytes> X25519PrivateKey::Agree(ByteView peerPublic32) const {
  return agree(impl_->key.get(), peerPublic32);
}

}  // namespace corvane::crypto
