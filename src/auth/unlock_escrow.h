// Password escrow: after a successful unlock a phone may ask the host to keep
// the password, sealed under a random key that only the phone holds. The host
// stores the sealed password in unlock_escrow.json by phone device ID; the
// phone later sends the key instead of the password.
//
// The operations are members of Store (unlock_escrow.cpp); the file is read
// afresh at every use and written under the store's lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/json_marks.h"

namespace corvane::auth {

inline constexpr std::string_view kUnlockEscrowFile = "unlock_escrow.json";

inline constexpr std::size_t kEscrowKeyBytes = 32;
inline constexpr std::size_t kEscrowNonceBytes = 12;

inline constexpr std::string_view kErrEscrowMissingInput = "missing device or password";
// The one error of OpenEscrowedPassword, whatever failed.
inline constexpr std::string_view kErrNoEscrowedPassword = "这台电脑上没有为这部手机保存的密码";

// One phone's entry of unlock_escrow.json.
struct EscrowItem {
  std::string nonce;            // standard base64 of the 12-byte nonce
  std::string ciphertext;       // standard base64 of the sealed password and its tag
  std::int64_t updated_at = 0;  // Unix seconds
  bool operator==(const EscrowItem&) const = default;
};
BOOST_DESCRIBE_STRUCT(EscrowItem, (), (nonce, ciphertext, updated_at))

}  // namespace corvane::auth
