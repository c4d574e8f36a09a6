// Stateless checks of the connection handshake. None of them takes a lock.
#pragma once

#include <string>
#include <string_view>

#include "crypto/crypto.h"
#include "util/error.h"

namespace corvane::auth {

// Prefix of the approval-code digest; host and clients use the same bytes:
// 29 ASCII characters and one zero byte.
inline constexpr std::string_view kPairingApprovalLabel{"corvane-pairing-approval-v1.0\0", 30};
static_assert(kPairingApprovalLabel.size() == 30);

inline constexpr std::size_t kMinNonceBytes = 16;
inline constexpr std::size_t kChallengeNonceBytes = 32;

// Checks that `signature` is the device's pure Ed25519 signature of the
// decoded nonce and that `deviceID` is its key's. All arguments are texts
// (keys, nonce and signature in standard base64).
Result<> VerifyDeviceSignature(std::string_view deviceID, std::string_view publicKey,
                               std::string_view nonce, std::string_view signature);

// 32 random bytes as standard base64 (44 characters).
Result<std::string> NewChallengeNonce();

// Four decimal digits both sides derive from the transcript hash, for the
// owner to compare.
std::string ApprovalCode(crypto::ByteView transcriptHash);

}  // namespace corvane::auth
