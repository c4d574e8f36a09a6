// ML-KEM-768 (FIPS 203) over PQClean's clean implementation.
#include <openssl/crypto.h>

#include "crypto/crypto.h"

extern "C" {
#include "crypto_kem/ml-kem-768/clean/kem.h"
#include "fips202.h"
}

namespace corvane::crypto {

namespace {

constexpr std::size_t kSeedBytes = 64;
constexpr std::size_t kMessageBytes = 32;
constexpr std::size_t kPolyVecBytes = 1152;  // k = 3 polynomials of 256 12-bit coefficients
constexpr std::uint16_t kQ = 3329;
constexpr const char* kInvalidKey = "invalid ml-kem key";

static_assert(PQCLEAN_MLKEM768_CLEAN_CRYPTO_PUBLICKEYBYTES == kMlKemPublicKeyBytes);
static_assert(PQCLEAN_MLKEM768_CLEAN_CRYPTO_SECRETKEYBYTES == kMlKemSecretKeyBytes);
static_assert(PQCLEAN_MLKEM768_CLEAN_CRYPTO_CIPHERTEXTBYTES == kMlKemCiphertextBytes);
static_assert(PQCLEAN_MLKEM768_CLEAN_CRYPTO_BYTES == kMlKemSharedSecretBytes);

// FIPS 203 7.3, decapsulation input check: the hash of the embedded
// encapsulation key must be the one stored beside it. The layout of the
// decapsulation key is dk_pke (1152) || ek (1184) || H(ek) (32) || z (32).
bool decapsulationKeyConsistent(ByteView sk) {
  std::uint8_t h[32];
  sha3_256(h, sk.data() + kPolyVecBytes, kMlKemPublicKeyBytes);
  return CRYPTO_memcmp(h, sk.data() + kPolyVecBytes + kMlKemPublicKeyBytes, sizeof h) == 0;
}

}  // namespace

// FIPS 203 7.2, encapsulation input check: ByteEncode12(ByteDecode12(t)) must
// give back the key's first 1152 bytes, which holds exactly when every
// 12-bit coefficient is below q. The key is public: no constant time needed.
bool MlKem768CheckPublicKey(ByteView publicKey) {
  if (publicKey.size() != kMlKemPublicKeyBytes) return false;
  for (std::size_t i = 0; i < kPolyVecBytes; i += 3) {
    const std::uint16_t b0 = publicKey[i], b1 = publicKey[i + 1], b2 = publicKey[i + 2];
    const std::uint16_t c0 = static_cast<std::uint16_t>(b0 | (b1 & 0x0f) << 8);
    const std::uint16_t c1 = static_cast<std::uint16_t>(b1 >> 4 | b2 << 4);
    if (c0 >= kQ || c1 >= kQ) return false;
  }
  return true;
}

Result<MlKemKeyPair> MlKem768FromSeed(ByteView seed64) {
  if (seed64.size() != kSeedBytes) return Fail("ml-kem: bad seed length");
  MlKemKeyPair pair;
  pair.publicKey.resize(kMlKemPublicKeyBytes);
  pair.secretKey = SecretBytes(kMlKemSecretKeyBytes);
  if (PQCLEAN_MLKEM768_CLEAN_crypto_kem_keypair_derand(pair.publicKey.data(), pair.secretKey.data(),
                                                       seed64.data()) != 0) {
    return Fail("ml-kem: key generation failed");
  }
  return pair;
}

Result<MlKemKeyPair> MlKem768Generate() {
  SecretBytes seed(kSeedBytes);
  if (auto r = RandomFill(seed.span()); !r) return std::unexpected(r.error());
  return MlKem768FromSeed(seed.view());
}

Result<MlKemEncapsulation> MlKem768EncapsulateDeterministic(ByteView publicKey, ByteView m32) {
  if (!MlKem768CheckPublicKey(publicKey)) return Fail(kInvalidKey);
  if (m32.size() != kMessageBytes) return Fail("ml-kem: bad message length");
  MlKemEncapsulation out;
  out.ciphertext.resize(kMlKemCiphertextBytes);
  out.sharedSecret = SecretBytes(kMlKemSharedSecretBytes);
  if (PQCLEAN_MLKEM768_CLEAN_crypto_kem_enc_derand(out.ciphertext.data(), out.sharedSecret.data(),
                                                   publicKey.data(), m32.data()) != 0) {
    return Fail("ml-kem: encapsulation failed");
  }
  return out;
}

Result<MlKemEncapsulation> MlKem768Encapsulate(ByteView publicKey) {
  if (!MlKem768CheckPublicKey(publicKey)) return Fail(kInvalidKey);
  SecretBytes m(kMessageBytes);
  if (auto r = RandomFill(m.span()); !r) return std::unexpected(r.error());
  return MlKem768EncapsulateDeterministic(publicKey, m.view());
}

Result<SecretBytes> MlKem768Decapsulate(ByteView secretKey, ByteView ciphertext) {
  if (ciphertext.size() != kMlKemCiphertextBytes) return Fail("ml-kem: bad ciphertext length");
  if (secretKey.size() != kMlKemSecretKeyBytes || !decapsulationKeyConsistent(secretKey)) {
    return Fail("ml-kem: invalid decapsulation key");
  }
  // A ciphertext that was not made for this key still decapsulates, to the
  // implicit-rejection secret (FIPS 203): there is no failure to report.
  SecretBytes ss(kMlKemSharedSecretBytes);
  if (PQCLEAN_MLKEM768_CLEAN_crypto_kem_dec(ss.data(), ciphertext.data(), secretKey.data()) != 0) {
    return Fail("ml-kem: decapsulation failed");
  }
  return ss;
}

}  // namespace corvane::crypto
