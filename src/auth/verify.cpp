#include "auth/verify.h"

#include <fmt/format.h>

#include "devicechain/device_id.h"
#include "util/base64.h"

namespace corvane::auth {

Result<> VerifyDeviceSignature(std::string_view deviceID, std::string_view publicKey,
                               std::string_view nonce, std::string_view signature) {
  auto key = util::Base64Decode(publicKey);
  if (!key || key->size() != 32) return Fail("invalid ed25519 public key");
  if (devicechain::DeviceIDForKey(crypto::ByteView(*key)) != deviceID) {
    return Fail("device_id does not match public key fingerprint");
  }
  auto challenge = util::Base64Decode(nonce);
  if (!challenge || challenge->size() < kMinNonceBytes) return Fail("invalid challenge nonce");
  auto sig = util::Base64Decode(signature);
  if (!sig || sig->size() != 64) return Fail("invalid signature encoding");
  if (!crypto::Ed25519Verify(*key, *challenge, *sig)) {
    return Fail("ed25519 signature verification failed");
  }
  return {};
}

Result<std::string> NewChallengeNonce() {
  auto nonce = crypto::RandomBytes(kChallengeNonceBytes);
  if (!nonce) return std::unexpected(nonce.error());
  return util::Base64Encode(*nonce);
}

std::string ApprovalCode(crypto::ByteView transcriptHash) {
  auto digest = crypto::Sha256({crypto::AsBytes(kPairingApprovalLabel), transcriptHash});
  std::uint32_t n = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                    (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]};
  return fmt::format("{:04}", n % 10000);
}

}  // namespace corvane::auth
