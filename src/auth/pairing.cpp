#include "auth/pairing.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "crypto/crypto.h"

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

// Reads one UTF-8 sequence and returns its length; an invalid byte (also of
// an overlong form or a surrogate) reads as U+FFFD of length 1.
std::size_t nextRune(std::string_view s, std::size_t i, char32_t& r) {
  auto c = static_cast<std::uint8_t>(s[i]);
  std::size_t n = c < 0x80             ? 1
                  : (c & 0xE0) == 0xC0 ? 2
                  : (c & 0xF0) == 0xE0 ? 3
                  : (c & 0xF8) == 0xF0 ? 4
                                       : 0;
  if (n == 0 || i + n > s.size()) {
    r = 0xFFFD;
    return 1;
  }
  r = n == 1 ? c : c & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) {
    auto cc = static_cast<std::uint8_t>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      r = 0xFFFD;
      return 1;
    }
    r = (r << 6) | (cc & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (r < kMin[n] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    r = 0xFFFD;
    return 1;
  }
  return n;
}

}  // namespace

std::string NormalizePairingCode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    char32_t r;
    i += nextRune(text, i, r);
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
    auto k = crypto::RandomBelow(static_cast<std::uint32_t>(kPairingAlphabet.size()));
    if (!k) {
      std::fprintf(stderr, "crypto/rand unavailable: %s\n", k.error().text.c_str());
      std::abort();
    }
    code += kPairingAlphabet[*k];
  }
  return code;
}

PairingCode::PairingCode(std::string_view fixedCode, util::SysTime now, Generator gen)
    : gen_(std::move(gen)) {
  std::string fixed = NormalizePairingCode(fixedCode);
  if (!fixed.empty()) {
    code_ = std::move(fixed);
    fixed_ = true;
  } else {
    rotateLocked(now);
  }
}

std::string PairingCode::CurrentLocked(util::SysTime now) {
  if (LockedAt(now)) return {};
  refreshLocked(now);
  return code_;
}

bool PairingCode::CheckLocked(std::string_view code, util::SysTime now) {
  if (LockedAt(now)) return false;
  refreshLocked(now);
  if (matchLocked(code)) {
    failures_ = 0;
    return true;
  }
  (void)failLocked(now);
  return false;
}

Result<> PairingCode::NoteFailureLocked(util::SysTime now) {
  if (LockedAt(now)) return Fail(std::string(kErrPairingLocked));
  return failLocked(now);
}

Result<> PairingCode::AdmitLocked(std::string_view code, util::SysTime now) {
  if (LockedAt(now)) return Fail(std::string(kErrPairingLocked));
  refreshLocked(now);
  if (!matchLocked(code)) return failLocked(now);
  if (!fixed_) rotateLocked(now);
  failures_ = 0;
  return {};
}

void PairingCode::rotateLocked(util::SysTime now) {
  code_ = gen_();
  expiresAt_ = now + kPairingCodeLifetime;
  failures_ = 0;
}

void PairingCode::refreshLocked(util::SysTime now) {
  if (!fixed_ && now >= expiresAt_) rotateLocked(now);
}

bool PairingCode::matchLocked(std::string_view code) const {
  std::string given = NormalizePairingCode(code);
  if (given.empty() || given.size() != code_.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    diff |= static_cast<unsigned char>(given[i] ^ code_[i]);
  }
  return diff == 0;
}

Result<> PairingCode::failLocked(util::SysTime now) {
  if (++failures_ < kMaxPairingFailures) return Fail(std::string(kErrInvalidPairingCode));
  lockedUntil_ = now + kPairingLockout;
  if (!fixed_) rotateLocked(now);
  failures_ = 0;
  return Fail(std::string(kErrPairingLocked));
}

}  // namespace corvane::auth
