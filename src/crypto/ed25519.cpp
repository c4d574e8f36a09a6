#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>

#include "crypto/crypto.h"
#include "crypto/ossl_handles.h"
#include "crypto/spare_pool.h"

namespace corvane::crypto {

namespace {

constexpr std::size_t kSeedBytes = 32;

Result<std::array<std::uint8_t, 32>> rawPublic(EVP_PKEY* key) {
  std::array<std::uint8_t, 32> pub{};
  std::size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(key, pub.data(), &len) != 1 || len != pub.size()) {
    return Fail(detail::LastOpensslError("ed25519: public key"));
  }
  return pub;
}

struct Parsed {
  detail::Pkey key;
  std::array<std::uint8_t, 32> publicKey{};
};

// Parsing computes the public key from the seed (a scalar multiplication).
Result<Parsed> parsePrivate(ByteView privateKey) {
  if (privateKey.size() != 32 && privateKey.size() != 64) {
    return Fail("ed25519: bad private key length");
  }
  detail::Pkey key = detail::RawPrivateKey(detail::KeyType::kEd25519, privateKey.data());
  if (!key) return Fail("ed25519: bad private key");
  auto pub = rawPublic(key.get());
  if (!pub) return std::unexpected(pub.error());
  // A 64-byte key whose public half is not the seed's would, in
  // implementations that trust that half, leak the seed through two
  // signatures; here it can only mean a corrupted key, so refuse it.
  if (privateKey.size() == 64 &&
      CRYPTO_memcmp(pub->data(), privateKey.data() + kSeedBytes, pub->size()) != 0) {
    return Fail("ed25519: private key does not match its public key");
  }
  return Parsed{std::move(key), *pub};
}

Result<std::array<std::uint8_t, 64>> sign(EVP_PKEY* key, ByteView message) {
  detail::MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx ||
      EVP_DigestSignInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key, nullptr) != 1) {
    return Fail(detail::LastOpensslError("ed25519: sign init"));
  }
  std::array<std::uint8_t, 64> sig{};
  std::size_t len = sig.size();
  if (EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1 ||
      len != sig.size()) {
    return Fail(detail::LastOpensslError("ed25519: sign"));
  }
  return sig;
}

}  // namespace

Result<Ed25519KeyPair> Ed25519Generate() {
  SecretBytes seed(kSeedBytes);
  if (auto r = RandomFill(seed.span()); !r) return std::unexpected(r.error());
  return Ed25519FromSeed(seed.view());
}

Result<Ed25519KeyPair> Ed25519FromSeed(ByteView seed32) {
  if (seed32.size() != kSeedBytes) return Fail("ed25519: bad seed length");
  auto parsed = parsePrivate(seed32);
  if (!parsed) return std::unexpected(parsed.error());
  Ed25519KeyPair pair;
  pair.publicKey = parsed->publicKey;
  pair.privateKey = SecretBytes(64);
  std::copy(seed32.begin(), seed32.end(), pair.privateKey.data());
  std::copy(pair.publicKey.begin(), pair.publicKey.end(), pair.privateKey.data() + kSeedBytes);
  return pair;
}

namespace {

// A device signs with one identity key again and again, and parsing its
// bytes costs a scalar multiplication (the check of the public half): the
// key parsed last stays parsed in its cache. Each cache is leased to one
// signer at a time (detail::SparePool), so a parsed key is never shared
// between threads and no thread can free a key that another is signing
// with.
class LastParsed {
 public:
  Result<detail::Pkey> get(ByteView privateKey) {
    if (key_ && bytes_.size() == privateKey.size() &&
        CRYPTO_memcmp(bytes_.data(), privateKey.data(), privateKey.size()) == 0) {
      EVP_PKEY_up_ref(key_.get());
      return detail::Pkey(key_.get());
    }
    auto parsed = parsePrivate(privateKey);
    if (!parsed) return std::unexpected(parsed.error());
    bytes_ = SecretBytes(privateKey);
    EVP_PKEY_up_ref(parsed->key.get());
    key_.reset(parsed->key.get());
    return std::move(parsed->key);
  }

 private:
  SecretBytes bytes_;
  detail::Pkey key_;
};

detail::SparePool<LastParsed>::Lease lastParsed() {
  static auto* caches = new detail::SparePool<LastParsed>;
  return caches->take();
}

}  // namespace

Result<std::array<std::uint8_t, 64>> Ed25519Sign(ByteView privateKey, ByteView message) {
  auto cache = lastParsed();
  auto key = cache->get(privateKey);
  if (!key) return std::unexpected(key.error());
  return sign(key->get(), message);
}

bool Ed25519Verify(ByteView publicKey32, ByteView message, ByteView signature64) {
  if (publicKey32.size() != 32 || signature64.size() != 64) return false;
  detail::Pkey key = detail::RawPublicKey(detail::KeyType::kEd25519, publicKey32.data());
  detail::MdCtx ctx(EVP_MD_CTX_new());
  bool ok = key && ctx &&
            EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key.get(),
                                    nullptr) == 1 &&
            EVP_DigestVerify(ctx.get(), signature64.data(), signature64.size(), message.data(),
                             message.size()) == 1;
  if (!ok) ERR_clear_error();
  return ok;
}

struct Ed25519PrivateKey::Impl {
  Parsed parsed;
};

Ed25519PrivateKey::Ed25519PrivateKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Ed25519PrivateKey::~Ed25519PrivateKey() = default;

Result<std::unique_ptr<Ed25519PrivateKey>> Ed25519PrivateKey::FromPrivate(ByteView privateKey) {
  auto parsed = parsePrivate(privateKey);
  if (!parsed) return std::unexpected(parsed.error());
  auto impl = std::make_unique<Impl>(Impl{std::move(*parsed)});
  return std::unique_ptr<Ed25519PrivateKey>(new Ed25519PrivateKey(std::move(impl)));
}

const std::array<std::uint8_t, 32>& Ed25519PrivateKey::publicKey() const {
  return impl_->parsed.publicKey;
}

Result<std::array<std::uint8_t, 64>> Ed25519PrivateKey::Sign(ByteView message) const {
  return sign(impl_->parsed.key.get(), message);
}

}  // namespace corvane::crypto
