#include "devicechain/sign.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "protocol/json.h"
#include "util/base64.h"

namespace corvane::devicechain {
namespace {

// A record holds only strings and integers, so encoding cannot fail; if it
// ever did, signing or hashing an empty text would be worse than stopping.
std::string encode(const Record& r) {
  auto text = protocol::TryToJson(r);
  if (!text) {
    std::fprintf(stderr, "devicechain: %s\n", text.error().text.c_str());
    std::abort();
  }
  return std::move(*text);
}

}  // namespace

std::string signedBytes(const Record& r) {
  Record unsigned_ = r;
  unsigned_.sig = Sig{};
  return encode(unsigned_);
}

std::string signatureMessage(const Record& r) {
  std::string msg(kChainLabel);
  msg += '\n';
  msg += signedBytes(r);
  return msg;
}

std::string Hash(const Record& r) {
  auto digest = crypto::Sha256(crypto::AsBytes(encode(r)));
  std::string hex;
  hex.reserve(64);
  for (auto b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

Result<> VerifyMessage(std::string_view ed25519Key, std::string_view mldsaKey,
                       std::string_view context, crypto::ByteView message,
                       std::string_view ed25519Sig, std::string_view mldsaSig) {
  auto ed = util::Base64Decode(ed25519Key);
  if (!ed || ed->size() != 32) return Fail("devicechain: bad Ed25519 key");
  auto pq = util::Base64Decode(mldsaKey);
  if (!pq || pq->size() != crypto::kMlDsaPublicKeyBytes) return Fail("devicechain: bad ML-DSA key");
  auto edSig = util::Base64Decode(ed25519Sig);
  auto pqSig = util::Base64Decode(mldsaSig);
  if (!edSig || !pqSig) return Fail("devicechain: bad signature encoding");
  if (!crypto::Ed25519Verify(*ed, message, *edSig)) {
    return Fail("devicechain: Ed25519 signature does not verify");
  }
  if (!crypto::MlDsa65Verify(*pq, message, *pqSig, crypto::AsBytes(context))) {
    return Fail("devicechain: ML-DSA signature does not verify");
  }
  return {};
}

}  // namespace corvane::devicechain
