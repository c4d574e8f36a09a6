// Owning handles for the OpenSSL objects used inside the crypto layer, and the
// algorithm objects fetched once per process. Internal to src/crypto.
#pragma once

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <cstdint>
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

// Raw X25519 and Ed25519 keys built through a key-management context kept
// per thread: EVP_PKEY_new_raw_*_key looks the algorithm up by name and
// fetches its key manager on every call. Null on failure, with the error
// queue left clear.
enum class KeyType { kX25519, kEd25519 };
Pkey RawPublicKey(KeyType type, const std::uint8_t* public32);
// With `public32`, the public half is taken as given (the caller vouches
// for it) instead of being computed from the private key.
Pkey RawPrivateKey(KeyType type, const std::uint8_t* private32,
                   const std::uint8_t* public32 = nullptr);
// A fresh key pair from OpenSSL's own random source.
Pkey GenerateKey(KeyType type);

// The text of the oldest queued OpenSSL error (and clears the queue), for logs.
std::string LastOpensslError(const char* what);

// Ends the process on an OpenSSL failure that leaves no sensible result
// (an allocation failure inside a hash, for instance).
[[noreturn]] void Fatal(const char* what);

}  // namespace corvane::crypto::detail
