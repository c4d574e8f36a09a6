#include "securechan/transcript.h"

#include "securechan/labels.h"
#include "util/base64.h"

namespace corvane::securechan {

namespace {

// Appends one length-prefixed item (32-bit big-endian length, then the bytes).
void putItem(std::string& out, std::string_view item) {
  const auto n = static_cast<std::uint32_t>(item.size());
  out.push_back(static_cast<char>(n >> 24));
  out.push_back(static_cast<char>(n >> 16));
  out.push_back(static_cast<char>(n >> 8));
  out.push_back(static_cast<char>(n));
  out.append(item);
}

}  // namespace

std::array<std::uint8_t, 32> Transcript::Hash() const {
  std::string buf(kTranscriptLabel);
  for (const std::string* t : {&ClientDeviceID, &ClientPublicKey, &ClientKexPublicKey, &Nonce,
                               &HostPublicKey, &HostKexPublicKey}) {
    putItem(buf, *t);
  }
  // Either text alone already changes the hash, so a transcript with one of
  // them stripped can never hash like one with both.
  if (!ClientPQPublicKey.empty() || !PQCiphertext.empty()) {
    putItem(buf, kPQAlgorithmTag);
    putItem(buf, ClientPQPublicKey);
    putItem(buf, PQCiphertext);
  }
  return crypto::Sha256(crypto::AsBytes(buf));
}

std::string Transcript::HashBase64() const { return util::Base64Encode(Hash()); }

Result<std::string> SignTranscript(crypto::ByteView ed25519Private, const Transcript& transcript) {
  const auto hash = transcript.Hash();
  auto sig = crypto::Ed25519Sign(ed25519Private, hash);
  if (!sig) return std::unexpected(sig.error());
  return util::Base64Encode(*sig);
}

Result<std::string> SignTranscript(const crypto::Ed25519PrivateKey& key,
                                   const Transcript& transcript) {
  const auto hash = transcript.Hash();
  auto sig = key.Sign(hash);
  if (!sig) return std::unexpected(sig.error());
  return util::Base64Encode(*sig);
}

bool VerifyTranscript(std::string_view ed25519PublicBase64, const Transcript& transcript,
                      std::string_view signatureBase64) {
  auto pub = util::Base64Decode(ed25519PublicBase64);
  auto sig = util::Base64Decode(signatureBase64);
  if (!pub || !sig) return false;
  const auto hash = transcript.Hash();
  return crypto::Ed25519Verify(*pub, hash, *sig);
}

}  // namespace corvane::securechan
