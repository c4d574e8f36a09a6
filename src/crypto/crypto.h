// The cryptographic primitives of the system, as thin functions over OpenSSL
// (classical) and PQClean (post-quantum). No library type crosses this header.
//
// Keys and secrets that must be wiped live in SecretBytes, which cleanses its
// memory when destroyed.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace corvane::crypto {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Owned secret bytes, wiped (OPENSSL_cleanse) on destruction and on clear().
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t n) : b_(n) {}
  explicit SecretBytes(ByteView v) : b_(v.begin(), v.end()) {}
  SecretBytes(const SecretBytes& o) : b_(o.b_) {}
  SecretBytes(SecretBytes&& o) noexcept : b_(std::move(o.b_)) {}
  SecretBytes& operator=(const SecretBytes& o);
  SecretBytes& operator=(SecretBytes&& o) noexcept;
  ~SecretBytes() { clear(); }
  void clear();
  std::uint8_t* data() { return b_.data(); }
  const std::uint8_t* data() const { return b_.data(); }
  std::size_t size() const { return b_.size(); }
  bool empty() const { return b_.empty(); }
  ByteView view() const { return {b_.data(), b_.size()}; }
  std::span<std::uint8_t> span() { return {b_.data(), b_.size()}; }
  bool operator==(const SecretBytes& o) const { return b_ == o.b_; }

 private:
  std::vector<std::uint8_t> b_;
};

// Wipes any buffer (OPENSSL_cleanse).
void Cleanse(void* p, std::size_t n);

// ---- random ----
Result<> RandomFill(std::span<std::uint8_t> out);
Result<Bytes> RandomBytes(std::size_t n);
// Uniform integer in [0, bound), bound > 0, without modulo bias.
Result<std::uint32_t> RandomBelow(std::uint32_t bound);

// ---- hashing and key derivation ----
std::array<std::uint8_t, 32> Sha256(ByteView data);
// SHA-256 over several pieces in order, without concatenating them first.
std::array<std::uint8_t, 32> Sha256(std::initializer_list<ByteView> pieces);
// HKDF-SHA256 (RFC 5869), extract then expand to `length` bytes.
Result<SecretBytes> HkdfSha256(ByteView ikm, ByteView salt, ByteView info, std::size_t length);
// Several keys from one input: one extract, then one expand per entry of
// `infos` on the same context (the digest is fetched once). Key i equals
// HkdfSha256(ikm, salt, infos[i], length).
Result<std::vector<SecretBytes>> HkdfSha256Keys(ByteView ikm, ByteView salt,
                                                std::span<const ByteView> infos,
                                                std::size_t length);

// ---- Ed25519 (pure) ----
// The private key is the 64-byte form: 32-byte seed followed by the public key.
struct Ed25519KeyPair {
  std::array<std::uint8_t, 32> publicKey{};
  SecretBytes privateKey;  // 64 bytes
};
Result<Ed25519KeyPair> Ed25519Generate();
Result<Ed25519KeyPair> Ed25519FromSeed(ByteView seed32);
// Signs with a 64-byte private key (seed + public key) or a 32-byte seed.
Result<std::array<std::uint8_t, 64>> Ed25519Sign(ByteView privateKey, ByteView message);
bool Ed25519Verify(ByteView publicKey32, ByteView message, ByteView signature64);

// A private key parsed once for repeated signing (Ed25519Sign parses the key,
// which costs a scalar multiplication, on every call). Sign is safe to call
// from several threads at once.
class Ed25519PrivateKey {
 public:
  // The 64-byte form or the 32-byte seed, checked as Ed25519Sign checks it.
  static Result<std::unique_ptr<Ed25519PrivateKey>> FromPrivate(ByteView privateKey);
  ~Ed25519PrivateKey();
  Ed25519PrivateKey(const Ed25519PrivateKey&) = delete;
  Ed25519PrivateKey& operator=(const Ed25519PrivateKey&) = delete;

  const std::array<std::uint8_t, 32>& publicKey() const;
  Result<std::array<std::uint8_t, 64>> Sign(ByteView message) const;

 private:
  struct Impl;
  explicit Ed25519PrivateKey(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// ---- X25519 ----
struct X25519KeyPair {
  std::array<std::uint8_t, 32> publicKey{};
  SecretBytes privateKey;  // 32 bytes
};
Result<X25519KeyPair> X25519Generate();
Result<X25519KeyPair> X25519FromPrivate(ByteView private32);
// Fails for a peer key of the wrong length and for an all-zero shared secret.
Result<SecretBytes> X25519(ByteView private32, ByteView peerPublic32);

// A private key parsed once for agreements: X25519() parses its key, which
// costs a scalar multiplication, on every call. Agree is safe to call from
// several threads at once.
class X25519PrivateKey {
 public:
  static Result<std::unique_ptr<X25519PrivateKey>> Generate();
  static Result<std::unique_ptr<X25519PrivateKey>> FromPrivate(ByteView private32);
  ~X25519PrivateKey();
  X25519PrivateKey(const X25519PrivateKey&) = delete;
  X25519PrivateKey& operator=(const X25519PrivateKey&) = delete;

  const std::array<std::uint8_t, 32>& publicKey() const;
  // As X25519(): fails for a peer key of the wrong length and for an
  // all-zero shared secret.
  Result<SecretBytes> Agree(ByteView peerPublic32) const;

 private:
  struct Impl;
  explicit X25519PrivateKey(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// ---- AES-256-GCM, 12-byte nonces, 16-byte tags ----
// One instance keeps its cipher contexts for reuse; an instance is not safe
// for concurrent use (callers serialise, as the channel does per key).
class Aes256Gcm {
 public:
  static Result<std::unique_ptr<Aes256Gcm>> Create(ByteView key32);
  ~Aes256Gcm();
  Aes256Gcm(const Aes256Gcm&) = delete;
  Aes256Gcm& operator=(const Aes256Gcm&) = delete;

  // Appends ciphertext || tag of `plaintext` to `out`.
  Result<> Seal(ByteView nonce12, ByteView aad, ByteView plaintext, Bytes& out);
  // The same for a plaintext given in pieces (sealed as their concatenation,
  // without building it).
  Result<> SealParts(ByteView nonce12, ByteView aad, std::initializer_list<ByteView> plaintext,
                     Bytes& out);
  // Appends the plaintext to `out`; an error when authentication fails.
  Result<> Open(ByteView nonce12, ByteView aad, ByteView sealed, Bytes& out);
  // Writes the plaintext into `out`, which must be exactly 16 bytes shorter
  // than `sealed`; wiped again when authentication fails.
  Result<> OpenInto(ByteView nonce12, ByteView aad, ByteView sealed, std::span<std::uint8_t> out);

 private:
  struct Impl;
  explicit Aes256Gcm(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// ---- ML-KEM-768 (FIPS 203) ----
inline constexpr std::size_t kMlKemPublicKeyBytes = 1184;
inline constexpr std::size_t kMlKemSecretKeyBytes = 2400;
inline constexpr std::size_t kMlKemCiphertextBytes = 1088;
inline constexpr std::size_t kMlKemSharedSecretBytes = 32;
struct MlKemKeyPair {
  Bytes publicKey;        // encapsulation key
  SecretBytes secretKey;  // decapsulation key
};
// Deterministic key pair from a 64-byte seed (d || z).
Result<MlKemKeyPair> MlKem768FromSeed(ByteView seed64);
Result<MlKemKeyPair> MlKem768Generate();
struct MlKemEncapsulation {
  SecretBytes sharedSecret;
  Bytes ciphertext;
};
// Checks the key as FIPS 203 requires (length, every coefficient below q);
// a failing key gives "invalid ml-kem key".
Result<MlKemEncapsulation> MlKem768Encapsulate(ByteView publicKey);
// Deterministic encapsulation with the 32-byte message m, for known-answer tests.
Result<MlKemEncapsulation> MlKem768EncapsulateDeterministic(ByteView publicKey, ByteView m32);
Result<SecretBytes> MlKem768Decapsulate(ByteView secretKey, ByteView ciphertext);
bool MlKem768CheckPublicKey(ByteView publicKey);

// ---- ML-DSA-65 (FIPS 204), with context string ----
inline constexpr std::size_t kMlDsaPublicKeyBytes = 1952;
inline constexpr std::size_t kMlDsaSecretKeyBytes = 4032;
inline constexpr std::size_t kMlDsaSignatureBytes = 3309;
struct MlDsaKeyPair {
  Bytes publicKey;
  SecretBytes secretKey;
};
Result<MlDsaKeyPair> MlDsa65Generate();
// Deterministic key pair from a 32-byte seed, for tests and vectors.
Result<MlDsaKeyPair> MlDsa65FromSeed(ByteView seed32);
// Hedged signing: fresh randomness for every signature. The context is at
// most 255 bytes.
Result<Bytes> MlDsa65Sign(ByteView secretKey, ByteView message, ByteView context);
// Signing with the caller's 32-byte rnd, for known-answer tests (32 zero
// bytes give FIPS 204's deterministic variant).
Result<Bytes> MlDsa65SignWithRandomness(ByteView secretKey, ByteView message, ByteView context,
                                        ByteView rnd32);
bool MlDsa65Verify(ByteView publicKey, ByteView message, ByteView signature, ByteView context);

}  // namespace corvane::crypto
