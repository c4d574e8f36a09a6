/*
 * Encrypts and authenticates messages with AES-256-GCM through OpenSSL's EVP interface. Create
 * keys both contexts, and each message then runs nonce, associated data, text and tag through one
 * of them in that order. Seal goes through SealParts and Open through OpenInto, so each direction
 * has a single cipher path. The nonce is not part of the sealed output: the caller supplies it on
 * both sides and must not repeat it for sealing under one key.
 */
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>

#include "crypto/crypto.h"
#include "crypto/ossl_handles.h"

namespace corvane::crypto {

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

// EVP's update takes int lengths; longer inputs go through in pieces.
template <class Update>
bool updateAll(Update update, EVP_CIPHER_CTX* ctx, std::uint8_t* out, ByteView in) {
  // Empty input skips the loop and succeeds without calling EVP. A 3 GiB input takes four calls:
  // three of 1073741823 bytes and one of 3.
  std::size_t done = 0;
  while (done < in.size()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(in.size() - done, INT_MAX / 2));
    int produced = 0;
    // A null out marks associated data, where the produced count is not checked. With a buffer,
    // GCM must yield as many bytes as it took, which keeps out + done right for the next piece.
    if (update(ctx, out == nullptr ? nullptr : out + done, &produced, in.data() + done, chunk) !=
            1 ||
        produced != (out == nullptr ? produced : chunk)) {
      return false;
    }
    done += static_cast<std::size_t>(chunk);
  }
  return true;
}

}  // namespace

// One context per direction, keyed once; each message only sets a new nonce,
// which keeps the AES key schedule and the GHASH tables from being rebuilt.
struct Aes256Gcm::Impl {
  detail::CipherCtx enc;
  detail::CipherCtx dec;
};

Aes256Gcm::Aes256Gcm(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Aes256Gcm::~Aes256Gcm() = default;

Result<std::unique_ptr<Aes256Gcm>> Aes256Gcm::Create(ByteView key32) {
  if (key32.size() != kKeyBytes) return Fail("aes-gcm: bad key length");
  auto impl = std::make_unique<Impl>();
  impl->enc.reset(EVP_CIPHER_CTX_new());
  impl->dec.reset(EVP_CIPHER_CTX_new());
  if (!impl->enc || !impl->dec ||
      EVP_EncryptInit_ex2(impl->enc.get(), detail::Aes256GcmCipher(), key32.data(), nullptr,
                          nullptr) != 1 ||
      EVP_DecryptInit_ex2(impl->dec.get(), detail::Aes256GcmCipher(), key32.data(), nullptr,
                          nullptr) != 1) {
    return Fail(detail::LastOpensslError("aes-gcm: cipher setup"));
  }
  return std::unique_ptr<Aes256Gcm>(new Aes256Gcm(std::move(impl)));
}

Result<> Aes256Gcm::Seal(ByteView nonce12, ByteView aad, ByteView plaintext, Bytes& out) {
  return SealParts(nonce12, aad, {plaintext}, out);
}

Result<> Aes256Gcm::SealParts(ByteView nonce12, ByteView aad,
                              std::initializer_list<ByteView> plaintext, Bytes& out) {
  if (nonce12.size() != kNonceBytes) return Fail("aes-gcm: bad nonce length");
  EVP_CIPHER_CTX* ctx = impl_->enc.get();
  std::size_t total = 0;
  for (ByteView part : plaintext) total += part.size();
  // Growing the vector may move its storage, so no input view may point into out. With 10 bytes
  // present and parts of 5 and 20, the size becomes 51 and the tag starts at 35.
  const std::size_t start = out.size();
  out.resize(start + total + kTagBytes);
  // Null cipher and key arguments keep the key already set and restart the context for this nonce.
  bool ok = EVP_EncryptInit_ex2(ctx, nullptr, nullptr, nonce12.data(), nullptr) == 1 &&
            updateAll(EVP_EncryptUpdate, ctx, nullptr, aad);
  std::size_t at = start;
  for (ByteView part : plaintext) {
    if (!ok) break;
    ok = updateAll(EVP_EncryptUpdate, ctx, out.data() + at, part);
    at += part.size();
  }
  int finalLen = 0;
  // GCM holds nothing back, so the final step adds no bytes; the tag can be read only after it.
  ok = ok && EVP_EncryptFinal_ex(ctx, out.data() + at, &finalLen) == 1 && finalLen == 0 &&
       EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, out.data() + at) == 1;
  if (!ok) {
    // Drops partial output, leaving the caller's earlier bytes as they were.
    out.resize(start);
    return Fail(detail::LastOpensslError("aes-gcm: seal failed"));
  }
  return {};
}

Result<> Aes256Gcm::Open(ByteView nonce12, ByteView aad, ByteView sealed, Bytes& out) {
  // Checked before the subtraction below, which would wrap around for fewer than 16 bytes.
  if (sealed.size() < kTagBytes) return Fail("aes-gcm: message authentication failed");
  const std::size_t start = out.size();
  out.resize(start + sealed.size() - kTagBytes);
  auto r = OpenInto(nonce12, aad, sealed, std::span(out).subspan(start));
  if (!r) out.resize(start);
  return r;
}

Result<> Aes256Gcm::OpenInto(ByteView nonce12, ByteView aad, ByteView sealed,
                             std::span<std::uint8_t> out) {
  if (nonce12.size() != kNonceBytes) return Fail("aes-gcm: bad nonce length");
  // Exactly 16 bytes is valid: a tag over an empty plaintext.
  if (sealed.size() < kTagBytes || out.size() != sealed.size() - kTagBytes) {
    return Fail("aes-gcm: message authentication failed");
  }
  EVP_CIPHER_CTX* ctx = impl_->dec.get();
  const ByteView body = sealed.first(sealed.size() - kTagBytes);
  // The control call takes a non-const pointer, so the tag is copied out of the read-only input.
  std::uint8_t tag[kTagBytes];
  std::copy(sealed.end() - kTagBytes, sealed.end(), tag);

  int finalLen = 0;
  // Plaintext lands in out before the tag is compared in the final step, so the tag must be set
  // before that step and a failure must wipe out.
  bool ok = EVP_DecryptInit_ex2(ctx, nullptr, nullptr, nonce12.data(), nullptr) == 1 &&
            updateAll(EVP_DecryptUpdate, ctx, nullptr, aad) &&
            updateAll(EVP_DecryptUpdate, ctx, out.data(), body) &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) == 1 &&
            EVP_DecryptFinal_ex(ctx, out.data() + body.size(), &finalLen) == 1 && finalLen == 0;
  if (!ok) {
    // Unauthenticated plaintext never reaches the caller.
    Cleanse(out.data(), out.size());
    ERR_clear_error();
    return Fail("aes-gcm: message authentication failed");
  }
  return {};
}

}  // namespace corvane::crypto
