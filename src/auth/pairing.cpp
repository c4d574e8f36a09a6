/*
 * Draws, normalizes and compares pairing codes and keeps the counts of guesses that lock out an
 * address or the whole host. A guess with an attempt is counted by BeginLocked, which hands out
 * the code, and then decided by AdmitLocked, which refunds it on a match. CheckLocked and
 * NoteFailureLocked count wrong codes without an attempt. These paths share the current code, its
 * expiry and the guess lists, so calls must be serialized by the caller's lock.
 */
#include "auth/pairing.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "crypto/crypto.h"
#include "util/utf8.h"

namespace corvane::auth {
namespace {

// The code points outside ASCII whose full upper-case mapping contains ASCII
// letters; the rest of their mapping (combining marks, modifier letters) is
// dropped by normalization anyway.
struct UpperMapping {
  char32_t from;
  std::string_view to;
};
constexpr UpperMapping kUpperToAscii[] = {
    {0x00DF, "SS"}, {0x0131, "I"},  {0x0149, "N"},  {0x017F, "S"},   {0x01F0, "J"},
    {0x1E96, "H"},  {0x1E97, "T"},  {0x1E98, "W"},  {0x1E99, "Y"},   {0x1E9A, "A"},
    {0xFB00, "FF"}, {0xFB01, "FI"}, {0xFB02, "FL"}, {0xFB03, "FFI"}, {0xFB04, "FFL"},
    {0xFB05, "ST"}, {0xFB06, "ST"},
};

}  // namespace

// Case and separators do not matter: "ab-2 3" gives "AB23". An invalid byte becomes U+FFFD, which
// the table lacks, and so vanishes.
std::string NormalizePairingCode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto [r, n] = util::DecodeUtf8(text, i);  // U+FFFD for an invalid byte
    i += n;
    if (r >= 'a' && r <= 'z') {
      out += static_cast<char>(r - 'a' + 'A');
    } else if ((r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9')) {
      out += static_cast<char>(r);
    } else if (r >= 0x80) {
      for (const auto& m : kUpperToAscii) {
        if (m.from == r) out += m.to;
      }
    }
  }
  return out;
}

std::string generatePairingCode() {
  std::string code;
  code.reserve(kPairingCodeLength);
  for (std::size_t i = 0; i < kPairingCodeLength; ++i) {
    // The alphabet has 31 characters; a random byte modulo 31 would favour the first eight, since
    // 256 = 8 * 31 + 8.
    auto k = crypto::RandomBelow(static_cast<std::uint32_t>(kPairingAlphabet.size()));
    if (!k) {
      std::fprintf(stderr, "crypto/rand unavailable: %s\n", k.error().text.c_str());
      // Going on would leave the code short or predictable.
      std::abort();
    }
    code += kPairingAlphabet[*k];
  }
  return code;
}

std::string PairingWaitText(std::chrono::nanoseconds wait) {
  // Rounded up so that nobody is told to retry too early: 29.4 s reads as 30. A wait of zero or
  // less reads as 1.
  auto secs = std::chrono::ceil<std::chrono::seconds>(wait).count();
  return fmt::format(fmt::runtime(kPairingWaitText), std::max<long long>(secs, 1));
}

std::string PairingAddressKey(std::string_view host) {
  if (host.starts_with('[')) {
    host = host.substr(1, host.find(']') - 1);
  } else if (auto colon = host.find(':'); colon != std::string_view::npos &&
                                          host.find(':', colon + 1) == std::string_view::npos) {
    host = host.substr(0, colon);  // IPv4 with a port
  }
  std::string key;
  for (char c : host) key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  constexpr std::string_view kMapped = "::ffff:";
  // Lets a client count as one address whether it arrives over an IPv4 or a dual-stack socket.
  // Only the dotted spelling loses the prefix.
  if (key.starts_with(kMapped) && key.find('.') != std::string::npos) key.erase(0, kMapped.size());
  return key;
}

// Copies the code and then wipes the source, because moving a short string can leave its
// characters behind. With id 0 the source can no longer refund the guess.
PairingAttempt::PairingAttempt(PairingAttempt&& o) noexcept
    : id_(o.id_), address_(o.address_), code_(o.code_) {
  crypto::Cleanse(o.code_.data(), o.code_.size());
  o.id_ = 0;
}

PairingAttempt::~PairingAttempt() { crypto::Cleanse(code_.data(), code_.size()); }

PairingCode::PairingCode(std::string_view fixedCode, util::SysTime now, Generator gen)
    : gen_(std::move(gen)) {
  std::string fixed = NormalizePairingCode(fixedCode);
  // A fixed code is kept in normalized form, as matchLocked compares normalized text. It gets no
  // expiry, and no later step rotates it.
  if (!fixed.empty()) {
    code_ = std::move(fixed);
    fixed_ = true;
  } else {
    rotateLocked(now);
  }
}

bool PairingCode::LockedAt(std::string_view address, util::SysTime now) const {
  return LockoutLeft(address, now) > std::chrono::nanoseconds::zero();
}

std::chrono::nanoseconds PairingCode::LockoutLeft(std::string_view address,
                                                  util::SysTime now) const {
  // The later of the two lock-outs decides. The lookup inserts nothing, so asking about an unknown
  // address does not grow the table.
  util::SysTime until = hostLockedUntil_;
  auto it = addresses_.find(PairingAddressKey(address));
  if (it != addresses_.end()) until = std::max(until, it->second.lockedUntil);
  if (now >= until) return std::chrono::nanoseconds::zero();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(until - now);
}

std::string PairingCode::CurrentLocked(util::SysTime now) {
  refreshLocked(now);
  return code_;
}

std::optional<PairingAttempt> PairingCode::BeginLocked(std::string_view address,
                                                       util::SysTime now) {
  // Tested before counting, so the fifth guess in a window still gets its attempt and the sixth
  // gets none. Refused guesses are not counted and cannot prolong a lock-out.
  if (LockedAt(address, now)) return std::nullopt;
  refreshLocked(now);
  std::string key = PairingAddressKey(address);
  const std::uint64_t id = nextAttempt_++;
  (void)countLocked(key, id, now);
  return PairingAttempt(id, std::move(key), code_);
}

void PairingCode::RefundLocked(PairingAttempt& attempt) {
  if (attempt.id_ == 0) return;
  // Takes only this attempt's guess off the host's list, while the address loses its whole entry.
  // A host-wide lock-out that has already begun stays in force.
  std::erase_if(hostGuesses_, [&](const Guess& g) { return g.attempt == attempt.id_; });
  addresses_.erase(attempt.address_);
  attempt.id_ = 0;
}

Result<> PairingCode::AdmitLocked(PairingAttempt& attempt, std::string_view code,
                                  util::SysTime now) {
  // The comparison uses the current code, not the attempt's copy: one that expired or was used up
  // since BeginLocked no longer matches.
  refreshLocked(now);
  if (!matchLocked(code)) {
    if (LockedAt(attempt.address_, now)) return Fail(std::string(kErrPairingLocked));
    return Fail(std::string(kErrInvalidPairingCode));
  }
  if (!fixed_) rotateLocked(now);
  RefundLocked(attempt);
  return {};
}

PairingCheck PairingCode::CheckLocked(std::string_view address, std::string_view code,
                                      util::SysTime now) {
  // Comes before the lock-out test, so blank input gives kNoCode even during a lock-out.
  if (NormalizePairingCode(code).empty()) return PairingCheck::kNoCode;
  if (LockedAt(address, now)) return PairingCheck::kLocked;
  refreshLocked(now);
  std::string key = PairingAddressKey(address);
  if (matchLocked(code)) {
    // Earlier wrong guesses from this address still count towards the host's limit until they
    // leave the window.
    addresses_.erase(key);
    return PairingCheck::kMatch;
  }
  (void)countLocked(key, 0, now);
  return PairingCheck::kWrong;
}

Result<> PairingCode::NoteFailureLocked(std::string_view address, util::SysTime now) {
  if (LockedAt(address, now)) return Fail(std::string(kErrPairingLocked));
  // The guess that starts a lock-out already reports it, whereas CheckLocked answers kWrong for
  // that same guess.
  if (countLocked(PairingAddressKey(address), 0, now)) return Fail(std::string(kErrPairingLocked));
  return Fail(std::string(kErrInvalidPairingCode));
}

void PairingCode::rotateLocked(util::SysTime now) {
  code_ = gen_();
  expiresAt_ = now + kPairingCodeLifetime;
}

void PairingCode::refreshLocked(util::SysTime now) {
  // Expiry is noticed only when a call comes in; no timer replaces the code.
  if (!fixed_ && now >= expiresAt_) rotateLocked(now);
}

bool PairingCode::matchLocked(std::string_view code) const {
  std::string given = NormalizePairingCode(code);
  if (given.empty() || given.size() != code_.size()) return false;
  // Collects the differences of all characters instead of stopping at the first, so the time taken
  // does not show how many leading characters were right.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    diff |= static_cast<unsigned char>(given[i] ^ code_[i]);
  }
  return diff == 0;
}

// Drops the guesses that left the window and the addresses with nothing left
// to remember, so the table stays as small as the guesses of one window.
void PairingCode::pruneLocked(util::SysTime now) {
  auto old = [&](const Guess& g) { return g.at + kPairingWindow <= now; };
  std::erase_if(hostGuesses_, old);
  for (auto it = addresses_.begin(); it != addresses_.end();) {
    std::erase_if(it->second.guesses, old);
    // An address under lock-out has an empty list, because countLocked cleared it; its entry must
    // survive until the lock-out ends.
    if (it->second.guesses.empty() && now >= it->second.lockedUntil) {
      it = addresses_.erase(it);
    } else {
      ++it;
    }
  }
}

bool PairingCode::countLocked(const std::string& address, std::uint64_t attempt,
                              util::SysTime now) {
  // Pruning first makes the window slide. Guesses at 0, 7, 14, 21 and 28 s lock the address until
  // 58 s; had the last come at 30 s, the first would be gone and four would remain.
  pruneLocked(now);
  auto& a = addresses_[address];
  a.guesses.push_back({now, attempt});
  hostGuesses_.push_back({now, attempt});
  bool locked = false;
  if (a.guesses.size() >= static_cast<std::size_t>(kMaxPairingFailures)) {
    a.lockedUntil = now + kPairingLockout;
    // After the lock-out the address starts with an empty count. Its guesses remain in
    // hostGuesses_, so several addresses can still fill the host's limit together.
    a.guesses.clear();
    locked = true;
  }
  if (hostGuesses_.size() >= static_cast<std::size_t>(kMaxHostPairingFailures)) {
    hostLockedUntil_ = now + kPairingLockout;
    hostGuesses_.clear();
    locked = true;
  }
  // A random code outlives no lock-out, but attempts granted before it (this
  // one too) may still be admitted with it meanwhile.
  if (locked && !fixed_) expiresAt_ = std::min(expiresAt_, now + kPairingLockout);
  return locked;
}

}  // namespace corvane::auth
