#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "crypto/crypto.h"
#include "crypto/ossl_handles.h"

namespace corvane::crypto {

namespace {

// OpenSSL refuses a null pointer for an octet parameter even when its length
// is zero, so empty inputs point here.
const std::uint8_t kEmpty[1] = {0};

OSSL_PARAM octets(const char* name, ByteView v) {
  void* p = const_cast<std::uint8_t*>(v.empty() ? kEmpty : v.data());
  return OSSL_PARAM_construct_octet_string(name, p, v.size());
}

}  // namespace

Result<SecretBytes> HkdfSha256(ByteView ikm, ByteView salt, ByteView info, std::size_t length) {
  if (length == 0 || length > 255 * 32) {
    return Fail("hkdf: invalid output length");
  }
  detail::KdfCtx ctx(EVP_KDF_CTX_new(detail::HkdfKdf()));
  if (!ctx) return Fail(detail::LastOpensslError("hkdf: context"));

  char digest[] = "SHA256";
  OSSL_PARAM params[5];
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = octets(OSSL_KDF_PARAM_KEY, ikm);
  // An absent salt is HashLen zero bytes (RFC 5869 2.2), which is what HMAC
  // makes of an empty key; leaving the parameter out gives exactly that.
  if (!salt.empty()) params[n++] = octets(OSSL_KDF_PARAM_SALT, salt);
  if (!info.empty()) params[n++] = octets(OSSL_KDF_PARAM_INFO, info);
  params[n] = OSSL_PARAM_construct_end();

  SecretBytes out(length);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    return Fail(detail::LastOpensslError("hkdf: derive failed"));
  }
  return out;
}

}  // namespace corvane::crypto
