// Owning handles for the OpenSSL objects used inside the crypto layer, and the
// algorithm objects fetched once per process. Internal to src/crypto.
#pragma once

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>
#include <string>

namespace corvane::crypto::detail {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};

using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, KdfCtxFree>;

// Explicitly fetched algorithms: passing these instead of EVP_sha256() and
// friends spares OpenSSL 3 an implicit fetch on every operation. Never null
// (a missing default provider aborts at first use).
const EVP_MD* Sha256Md();
const EVP_CIPHER* Aes256GcmCipher();
EVP_KDF* HkdfKdf();

// The text of the oldest queued OpenSSL error (and clears the queue), for logs.
std::string LastOpensslError(const char* what);

// Ends the process on an OpenSSL failure that leaves no sensible result
// (an allocation failure inside a hash, for instance).
[[noreturn]] void Fatal(const char* what);

}  // namespace corvane::crypto::detail
