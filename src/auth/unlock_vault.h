// Screen unlock: the labels that host and phones share, the saved unlock
// credentials of unlock_vault.json, and the in-memory forms of the unlock
// secrets.
//
// The unlock keys are derived from the identity's Ed25519 seed and never
// written to disk (unlock_keys.cpp): an X25519 key made afresh at each use
// and an ML-KEM-768 key derived once per run. A phone seals the login
// password to both (or to the X25519 key alone); Store::DecryptUnlockPassword
// opens it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/crypto.h"
#include "protocol/json_marks.h"
#include "util/error.h"

namespace corvane::auth {

// Fixed ASCII labels, the same in host and phones (the escrow label concerns
// the host alone).
inline constexpr std::string_view kUnlockX25519Label = "corvane screen unlock x25519 key";
inline constexpr std::string_view kUnlockMlKemLabel = "corvane screen unlock ml-kem seed";
inline constexpr std::string_view kUnlockKeyLabelV1 = "corvane unlock transport1";
inline constexpr std::string_view kUnlockKeyLabelV2 = "corvane unlock transport2";
inline constexpr std::string_view kUnlockAADLabelV1 = "corvane unlock password aad1";
inline constexpr std::string_view kUnlockAADLabelV2 = "corvane unlock password aad2";
inline constexpr std::string_view kEscrowLabel = "corvane password escrow v1/";

inline constexpr std::string_view kUnlockVaultFile = "unlock_vault.json";

// Errors of DecryptUnlockPassword, in the order the checks run.
inline constexpr std::string_view kErrInvalidEphemeralKey = "invalid ephemeral public key";
inline constexpr std::string_view kErrMalformedEphemeralKey = "malformed ephemeral X25519 key";
inline constexpr std::string_view kErrInvalidUnlockNonce = "invalid unlock nonce";
inline constexpr std::string_view kErrInvalidUnlockCiphertext = "invalid unlock ciphertext";
inline constexpr std::string_view kErrUnlockECDH = "ECDH key agreement failed";
inline constexpr std::string_view kErrInvalidMlKemCiphertext = "invalid ML-KEM ciphertext";
inline constexpr std::string_view kErrAesGcmParameters = "invalid AES-GCM parameters";
inline constexpr std::string_view kErrUnlockDecrypt = "failed to decrypt unlock password";

// One record of unlock_vault.json. The store reads them when it opens and
// keeps them by host ID; nothing else in this service uses them.
struct SavedUnlockVaultItem {
  std::string host_id;
  std::string hostname;
  bool auto_unlock = false;
  std::string kind;
  std::string nonce;
  std::string ciphertext;
  std::int64_t updated_at = 0;
  bool operator==(const SavedUnlockVaultItem&) const = default;
};
BOOST_DESCRIBE_STRUCT(SavedUnlockVaultItem, (),
                      (host_id, hostname, auto_unlock, kind, nonce, ciphertext, updated_at))
CORVANE_JSON_OMIT_EMPTY(SavedUnlockVaultItem, "hostname", "kind")

// A password (or another secret text) in memory: its bytes are wiped when it
// is dropped. Copies are explicit so that no stray copy is left unwiped; a
// move copies and wipes the source, because a moved-from short string keeps
// its bytes in its inline buffer.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view s) : s_(s) {}
  SecretText(SecretText&& o) noexcept : s_(o.s_) { o.wipe(); }
  SecretText& operator=(SecretText&& o) noexcept {
    if (this != &o) {
      wipe();
      s_ = o.s_;
      o.wipe();
    }
    return *this;
  }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { wipe(); }

  const std::string& str() const { return s_; }
  bool empty() const { return s_.empty(); }
  void wipe() {
    crypto::Cleanse(s_.data(), s_.size());
    s_.clear();
  }

 private:
  std::string s_;
};

// The ML-KEM-768 unlock key of a run, derived at its first use; the once flag
// makes concurrent first uses derive it once.
struct UnlockPQKey {
  std::once_flag once;
  std::optional<Result<crypto::MlKemKeyPair>> key;
};

}  // namespace corvane::auth
