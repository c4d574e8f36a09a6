// Pairing codes: how they are made, normalized and matched, and the policy of
// expiry and lock-out. PairingCode is a pure state machine: it reads no clock
// and takes no lock; the trust store calls it under its lock with `now`.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "util/clock.h"
#include "util/error.h"

namespace corvane::auth {

// Digits 2-9 and the capital letters without I, L and O.
inline constexpr std::string_view kPairingAlphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
inline constexpr std::size_t kPairingCodeLength = 8;
inline constexpr std::chrono::seconds kPairingCodeLifetime{300};
inline constexpr std::chrono::seconds kPairingLockout{30};
inline constexpr int kMaxPairingFailures = 5;

inline constexpr std::string_view kErrInvalidPairingCode = "untrusted device: invalid pairing PIN";
inline constexpr std::string_view kErrPairingLocked =
    "too many wrong pairing codes, try again shortly";

// Upper-cases the text (full Unicode case mapping, so "ß" gives "SS") and
// keeps only "0"-"9" and "A"-"Z", in order.
std::string NormalizePairingCode(std::string_view text);

// Eight characters of kPairingAlphabet drawn uniformly from the secure random
// source. Stops the process when the random source fails.
std::string generatePairingCode();

// The current code, whether it is fixed, its expiry, the count of consecutive
// wrong codes and the end of the lock-out. The *Locked members expect the
// owner's lock to be held.
class PairingCode {
 public:
  using Generator = std::function<std::string()>;

  // A fixed code that normalizes to nothing counts as none: a random code is
  // drawn instead.
  PairingCode(std::string_view fixedCode, util::SysTime now, Generator gen = generatePairingCode);

  bool Fixed() const { return fixed_; }
  bool LockedAt(util::SysTime now) const { return now < lockedUntil_; }

  // Empty during a lock-out; otherwise the code, renewed first if it expired.
  std::string CurrentLocked(util::SysTime now);

  // Whether `code` is the current code, for callers that do not admit a
  // device with it. Refused during a lock-out; a wrong code counts.
  bool CheckLocked(std::string_view code, util::SysTime now);

  // Counts one wrong code: the lock-out error during a lock-out (nothing
  // counted), otherwise failLocked.
  Result<> NoteFailureLocked(util::SysTime now);

  // Decides a code offered to pair a device: the lock-out error during a
  // lock-out; on a match the count is reset and a random code is used up;
  // otherwise the failure is counted.
  Result<> AdmitLocked(std::string_view code, util::SysTime now);

 private:
  void rotateLocked(util::SysTime now);
  void refreshLocked(util::SysTime now);
  bool matchLocked(std::string_view code) const;
  Result<> failLocked(util::SysTime now);

  Generator gen_;
  std::string code_;
  bool fixed_ = false;
  util::SysTime expiresAt_{};
  int failures_ = 0;
  util::SysTime lockedUntil_{};
};

}  // namespace corvane::auth
