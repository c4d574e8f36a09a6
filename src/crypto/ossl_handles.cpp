#include "crypto/ossl_handles.h"

#include <openssl/err.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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
