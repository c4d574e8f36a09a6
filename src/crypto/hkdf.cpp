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

Result<std::vector<SecretBytes>> HkdfSha256Keys(ByteView ikm, ByteView salt,
                                                std::span<const ByteView> infos,
                                                std::size_t length) {
  constexpr std::size_t kHashLen = 32;
  if (length == 0 || length > 255 * kHashLen) {
    return Fail("hkdf: invalid output length");
  }
  detail::KdfCtx ctx(EVP_KDF_CTX_new(detail::HkdfKdf()));
  if (!ctx) return Fail(detail::LastOpensslError("hkdf: context"));

  char digest[] = "SHA256";
  int mode = EVP_KDF_HKDF_MODE_EXTRACT_ONLY;
  OSSL_PARAM params[5];
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
  params[n++] = octets(OSSL_KDF_PARAM_KEY, ikm);
  if (!salt.empty()) params[n++] = octets(OSSL_KDF_PARAM_SALT, salt);
  params[n] = OSSL_PARAM_construct_end();
  SecretBytes prk(kHashLen);
  if (EVP_KDF_derive(ctx.get(), prk.data(), prk.size(), params) != 1) {
    return Fail(detail::LastOpensslError("hkdf: extract failed"));
  }

  // The digest stays set on the context; only the mode, the key and then
  // each info change.
  mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
  OSSL_PARAM expandParams[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
                               octets(OSSL_KDF_PARAM_KEY, prk.view()), OSSL_PARAM_construct_end()};
  // From the mode on: the digest is already set.
  if (EVP_KDF_CTX_set_params(ctx.get(), expandParams + 1) != 1) {
    return Fail(detail::LastOpensslError("hkdf: expand parameters"));
  }
  std::vector<SecretBytes> keys;
  keys.reserve(infos.size());
  for (ByteView info : infos) {
    // OpenSSL 3.0 mishandles an empty info set over an earlier one, so an
    // empty info gets a context without any, set up again from the digest.
    OSSL_PARAM infoParams[] = {octets(OSSL_KDF_PARAM_INFO, info), OSSL_PARAM_construct_end()};
    const OSSL_PARAM* use = infoParams;
    if (info.empty()) {
      EVP_KDF_CTX_reset(ctx.get());
      use = expandParams;
    }
    SecretBytes out(length);
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), use) != 1) {
      return Fail(detail::LastOpensslError("hkdf: expand failed"));
    }
    keys.push_back(std::move(out));
  }
  return keys;
}

}  // namespace corvane::crypto
