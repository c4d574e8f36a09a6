#include "crypto/ossl_handles.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/params.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "crypto/spare_pool.h"

namespace corvane::crypto::detail {

namespace {

template <class T, class F>
T* fetchOrDie(F fetch, const char* name) {
  T* alg = fetch(nullptr, name, nullptr);
  if (alg == nullptr) Fatal(name);
  return alg;
}

}  // namespace

// The fetched objects live for the whole process on purpose: they are shared,
// read-only, and freeing them at exit would race with late users.
const EVP_MD* Sha256Md() {
  static const EVP_MD* md = fetchOrDie<EVP_MD>(EVP_MD_fetch, "SHA2-256");
  return md;
}

const EVP_CIPHER* Aes256GcmCipher() {
  static const EVP_CIPHER* c = fetchOrDie<EVP_CIPHER>(EVP_CIPHER_fetch, "AES-256-GCM");
  return c;
}

EVP_KDF* HkdfKdf() {
  static EVP_KDF* kdf = fetchOrDie<EVP_KDF>(EVP_KDF_fetch, "HKDF");
  return kdf;
}

namespace {

constexpr std::size_t kRawKeyBytes = 32;

// Contexts of one key type kept for reuse: a context is not safe to share,
// and making one fetches the key manager by name. A caller holds its lease
// for the one operation.
struct KeyContext {
  PkeyCtx ctx;
};
using KeyContextLease = SparePool<KeyContext>::Lease;

KeyContextLease keyContext(KeyType type) {
  static auto* x25519 = new SparePool<KeyContext>;
  static auto* ed25519 = new SparePool<KeyContext>;
  KeyContextLease lease = (type == KeyType::kX25519 ? x25519 : ed25519)->take();
  if (!lease->ctx) {
    lease->ctx.reset(EVP_PKEY_CTX_new_from_name(
        nullptr, type == KeyType::kX25519 ? "X25519" : "ED25519", nullptr));
    if (!lease->ctx) Fatal("key context");
  }
  return lease;
}

OSSL_PARAM octets(const char* name, const std::uint8_t* p) {
  return OSSL_PARAM_construct_octet_string(name, const_cast<std::uint8_t*>(p), kRawKeyBytes);
}

Pkey fromData(KeyType type, int selection, const OSSL_PARAM* params) {
  KeyContextLease lease = keyContext(type);
  EVP_PKEY_CTX* ctx = lease->ctx.get();
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata_init(ctx) != 1 ||
      EVP_PKEY_fromdata(ctx, &key, selection, const_cast<OSSL_PARAM*>(params)) != 1) {
    ERR_clear_error();
    EVP_PKEY_free(key);
    return nullptr;
  }
  return Pkey(key);
}

}  // namespace

Pkey RawPublicKey(KeyType type, const std::uint8_t* public32) {
  const OSSL_PARAM params[] = {octets(OSSL_PKEY_PARAM_PUB_KEY, public32),
                               OSSL_PARAM_construct_end()};
  return fromData(type, EVP_PKEY_PUBLIC_KEY, params);
}

Pkey RawPrivateKey(KeyType type, const std::uint8_t* private32, const std::uint8_t* public32) {
  OSSL_PARAM params[3] = {octets(OSSL_PKEY_PARAM_PRIV_KEY, private32), OSSL_PARAM_construct_end(),
                          OSSL_PARAM_construct_end()};
  if (public32 != nullptr) params[1] = octets(OSSL_PKEY_PARAM_PUB_KEY, public32);
  return fromData(type, EVP_PKEY_KEYPAIR, params);
}

Pkey GenerateKey(KeyType type) {
  KeyContextLease lease = keyContext(type);
  EVP_PKEY_CTX* ctx = lease->ctx.get();
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_generate(ctx, &key) != 1) {
    ERR_clear_error();
    EVP_PKEY_free(key);
    return nullptr;
  }
  return Pkey(key);
}

std::string LastOpensslError(const char* what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::string text = what;
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  return text;
}

void Fatal(const char* what) {
  std::fprintf(stderr, "crypto: fatal OpenSSL failure in %s\n", what);
  std::abort();
}

}  // namespace corvane::crypto::detail
