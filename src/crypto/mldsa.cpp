// ML-DSA-65 (FIPS 204) with context strings, over PQClean's clean implementation.
#include "crypto/crypto.h"
#include "crypto/pq_random.h"

extern "C" {
#include "crypto_sign/ml-dsa-65/clean/api.h"
}

namespace corvane::crypto {

namespace {

constexpr std::size_t kSeedBytes = 32;  // xi of ML-DSA.KeyGen_internal
constexpr std::size_t kRndBytes = 32;
constexpr std::size_t kMaxContextBytes = 255;

static_assert(PQCLEAN_MLDSA65_CLEAN_CRYPTO_PUBLICKEYBYTES == kMlDsaPublicKeyBytes);
static_assert(PQCLEAN_MLDSA65_CLEAN_CRYPTO_SECRETKEYBYTES == kMlDsaSecretKeyBytes);
static_assert(PQCLEAN_MLDSA65_CLEAN_CRYPTO_BYTES == kMlDsaSignatureBytes);

}  // namespace

// PQClean's key generation draws xi through randombytes() and has no entry
// point that takes it, so the seed is lent for the one call.
Result<MlDsaKeyPair> MlDsa65FromSeed(ByteView seed32) {
  if (seed32.size() != kSeedBytes) return Fail("ml-dsa: bad seed length");
  MlDsaKeyPair pair;
  pair.publicKey.resize(kMlDsaPublicKeyBytes);
  pair.secretKey = SecretBytes(kMlDsaSecretKeyBytes);
  int rc;
  {
    detail::LentRandomness lent(seed32);
    rc = PQCLEAN_MLDSA65_CLEAN_crypto_sign_keypair(pair.publicKey.data(), pair.secretKey.data());
  }
  if (rc != 0) return Fail("ml-dsa: key generation failed");
  return pair;
}

Result<MlDsaKeyPair> MlDsa65Generate() {
  SecretBytes seed(kSeedBytes);
  if (auto r = RandomFill(seed.span()); !r) return std::unexpected(r.error());
  return MlDsa65FromSeed(seed.view());
}

Result<Bytes> MlDsa65SignWithRandomness(ByteView secretKey, ByteView message, ByteView context,
                                        ByteView rnd32) {
  if (secretKey.size() != kMlDsaSecretKeyBytes) return Fail("ml-dsa: bad secret key length");
  if (context.size() > kMaxContextBytes) return Fail("ml-dsa: context too long");
  if (rnd32.size() != kRndBytes) return Fail("ml-dsa: bad randomness length");
  Bytes sig(kMlDsaSignatureBytes);
  std::size_t len = 0;
  int rc;
  {
    detail::LentRandomness lent(rnd32);
    rc = PQCLEAN_MLDSA65_CLEAN_crypto_sign_signature_ctx(sig.data(), &len, message.data(),
                                                         message.size(), context.data(),
                                                         context.size(), secretKey.data());
  }
  if (rc != 0 || len != kMlDsaSignatureBytes) return Fail("ml-dsa: signing failed");
  return sig;
}

// Hedged signing (FIPS 204 default): fresh rnd for every signature.
Result<Bytes> MlDsa65Sign(ByteView secretKey, ByteView message, ByteView context) {
  SecretBytes rnd(kRndBytes);
  if (auto r = RandomFill(rnd.span()); !r) return std::unexpected(r.error());
  return MlDsa65SignWithRandomness(secretKey, message, context, rnd.view());
}

bool MlDsa65Verify(ByteView publicKey, ByteView message, ByteView signature, ByteView context) {
  if (publicKey.size() != kMlDsaPublicKeyBytes || signature.size() != kMlDsaSignatureBytes ||
      context.size() > kMaxContextBytes) {
    return false;
  }
  return PQCLEAN_MLDSA65_CLEAN_crypto_sign_verify_ctx(
             signature.data(), signature.size(), message.data(), message.size(), context.data(),
             context.size(), publicKey.data()) == 0;
}

}  // namespace corvane::crypto
