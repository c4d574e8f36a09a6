// Pairing codes: how they are made, normalized and matched, and the policy of
// expiry and of lock-outs per remote address and for the whole host.
// PairingCode is a pure state machine: it reads no clock and takes no lock;
// the trust store calls it under its lock with `now`.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/clock.h"
#include "util/error.h"

namespace corvane::auth {

// Digits 2-9 and the capital letters without I, L and O.
inline constexpr std::string_view kPairingAlphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
inline constexpr std::size_t kPairingCodeLength = 8;
inline constexpr std::chrono::seconds kPairingCodeLifetime{300};
// Guesses are counted per remote address within a sliding window: the fifth
// in the window locks that address out; the twentieth of all addresses locks
// out every address. A lock-out lasts kPairingLockout.
inline constexpr std::chrono::seconds kPairingWindow{30};
inline constexpr std::chrono::seconds kPairingLockout{30};
inline constexpr int kMaxPairingFailures = 5;
inline constexpr int kMaxHostPairingFailures = 20;

inline constexpr std::string_view kErrInvalidPairingCode = "untrusted device: invalid pairing PIN";
inline constexpr std::string_view kErrPairingLocked =
    "too many wrong pairing codes, try again shortly";
// For the person refused during a lock-out; "{}" is the wait in whole seconds.
inline constexpr std::string_view kPairingWaitText = "配对码错误次数太多，请 {} 秒后再试";

// kPairingWaitText for a wait, rounded up to whole seconds and at least 1.
std::string PairingWaitText(std::chrono::nanoseconds wait);

// The address that guesses are counted under: the IP text without a port or
// brackets, an IPv4-mapped IPv6 address as its IPv4 form.
std::string PairingAddressKey(std::string_view remoteHost);

// Upper-cases the text (full Unicode case mapping, so "ß" gives "SS") and
// keeps only "0"-"9" and "A"-"Z", in order.
std::string NormalizePairingCode(std::string_view text);

// Eight characters of kPairingAlphabet drawn uniformly from the secure random
// source. Stops the process when the random source fails.
std::string generatePairingCode();

// One reserved guess: the code that one challenge mixes into its keys. The
// code is wiped when the attempt is dropped.
class PairingAttempt {
 public:
  PairingAttempt(PairingAttempt&& o) noexcept;
  PairingAttempt& operator=(PairingAttempt&&) = delete;
  PairingAttempt(const PairingAttempt&) = delete;
  ~PairingAttempt();

  const std::string& Code() const { return code_; }
  const std::string& Address() const { return address_; }  // PairingAddressKey

 private:
  friend class PairingCode;
  PairingAttempt(std::uint64_t id, std::string address, std::string code)
      : id_(id), address_(std::move(address)), code_(std::move(code)) {}

  std::uint64_t id_;
  std::string address_;
  std::string code_;
};

// What a check of a code alone (admitting nobody) found.
enum class PairingCheck {
  kMatch,
  kWrong,   // counted
  kNoCode,  // nothing that could be a code: no guess, not counted
  kLocked,  // the address or the whole host is locked out: not even looked at
};

// The current code, whether it is fixed, its expiry, and the guesses of the
// lock-out windows. Every guess is counted before it can be tested: an
// attempt reserves one, and only an admission gives it back.
class PairingCode {
 public:
  using Generator = std::function<std::string()>;

  // A fixed code that normalizes to nothing counts as none: a random code is
  // drawn instead.
  PairingCode(std::string_view fixedCode, util::SysTime now, Generator gen = generatePairingCode);

  bool Fixed() const { return fixed_; }
  // Whether a guess from `address` (any form PairingAddressKey reads) is
  // refused at `now`: its own lock-out or the whole host's.
  bool LockedAt(std::string_view address, util::SysTime now) const;
  bool HostLockedAt(util::SysTime now) const { return now < hostLockedUntil_; }
  // How long guesses from `address` stay refused; zero when they are not.
  std::chrono::nanoseconds LockoutLeft(std::string_view address, util::SysTime now) const;

  // The code, renewed first if it expired; whatever the lock-outs.
  std::string CurrentLocked(util::SysTime now);

  // Counts one guess from `address` and hands out the code to test it with;
  // nullopt during a lock-out of that address or of the host. The guess that
  // fills a window starts the lock-out, but its attempt is still granted; a
  // random code expires when a lock-out ends.
  std::optional<PairingAttempt> BeginLocked(std::string_view address, util::SysTime now);
  // Gives the attempt's guess back; its address starts afresh (count and
  // lock-out cleared). The attempt is spent: refunding it again does nothing.
  void RefundLocked(PairingAttempt& attempt);
  // Decides the code offered with a granted attempt: on a match a random code
  // is used up and the attempt refunded. A wrong code is not counted again;
  // its error is the lock-out error when its guess locked the address out.
  Result<> AdmitLocked(PairingAttempt& attempt, std::string_view code, util::SysTime now);

  // Checks a code for a caller that admits nobody with it; a right code
  // clears the address's count as an admission does.
  PairingCheck CheckLocked(std::string_view address, std::string_view code, util::SysTime now);

  // Counts one wrong code from `address`: the lock-out error during a
  // lock-out (nothing counted), else the error for the guess.
  Result<> NoteFailureLocked(std::string_view address, util::SysTime now);

 private:
  struct Guess {
    util::SysTime at;
    std::uint64_t attempt = 0;  // 0: a guess without an attempt
  };
  struct AddressGuesses {
    std::vector<Guess> guesses;  // within the window
    util::SysTime lockedUntil{};
  };

  void rotateLocked(util::SysTime now);
  void refreshLocked(util::SysTime now);
  bool matchLocked(std::string_view code) const;
  void pruneLocked(util::SysTime now);
  // Counts a guess; true when it started a lock-out.
  bool countLocked(const std::string& address, std::uint64_t attempt, util::SysTime now);

  Generator gen_;
  std::string code_;
  bool fixed_ = false;
  util::SysTime expiresAt_{};
  std::map<std::string, AddressGuesses, std::less<>> addresses_;
  std::vector<Guess> hostGuesses_;  // of all addresses, within the window
  util::SysTime hostLockedUntil_{};
  std::uint64_t nextAttempt_ = 1;
};

}  // namespace corvane::auth
