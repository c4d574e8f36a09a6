#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "crypto/crypto.h"
#include "crypto/ossl_handles.h"

namespace corvane::crypto {

namespace {

constexpr std::size_t kKeyBytes = 32;

bool allZero(ByteView v) {
  std::uint8_t acc = 0;
  for (std::uint8_t b : v) acc |= b;  // no early exit: the secret's shape stays hidden
  return acc == 0;
}

}  // namespace

Result<X25519KeyPair> X25519Generate() {
  SecretBytes priv(kKeyBytes);
  if (auto r = RandomFill(priv.span()); !r) return std::unexpected(r.error());
  return X25519FromPrivate(priv.view());
}

Result<X25519KeyPair> X25519FromPrivate(ByteView private32) {
  if (private32.size() != kKeyBytes) return Fail("x25519: bad private key length");
  detail::Pkey key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private32.data(), private32.size()));
  if (!key) return Fail(detail::LastOpensslError("x25519: bad private key"));
  X25519KeyPair pair;
  std::size_t len = pair.publicKey.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), pair.publicKey.data(), &len) != 1 ||
      len != kKeyBytes) {
    return Fail(detail::LastOpensslError("x25519: public key"));
  }
  pair.privateKey = SecretBytes(private32);
  return pair;
}

Result<SecretBytes> X25519(ByteView private32, ByteView peerPublic32) {
  if (private32.size() != kKeyBytes) return Fail("x25519: bad private key length");
  if (peerPublic32.size() != kKeyBytes) return Fail("x25519: bad public key length");
  detail::Pkey priv(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private32.data(), private32.size()));
  detail::Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic32.data(),
                                                peerPublic32.size()));
  if (!priv || !peer) return Fail(detail::LastOpensslError("x25519: bad key"));
  detail::PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, priv.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1) {
    return Fail(detail::LastOpensslError("x25519: derive setup"));
  }
  SecretBytes secret(kKeyBytes);
  std::size_t len = secret.size();
  // OpenSSL itself refuses an all-zero result (a low-order peer point) with
  // a derive failure; the explicit check below keeps that promise whatever
  // the provider does.
  if (EVP_PKEY_derive(ctx.get(), secret.data(), &len) != 1) {
    ERR_clear_error();
    return Fail("x25519: bad remote public key: low order point");
  }
  if (len != kKeyBytes || allZero(secret.view())) {
    return Fail("x25519: bad remote public key: low order point");
  }
  return secret;
}

}  // namespace corvane::crypto
