#include <openssl/rand.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/pq_random.h"

namespace corvane::crypto::detail {

namespace {

struct Lent {
  const std::uint8_t* next = nullptr;
  std::size_t left = 0;
  bool active = false;
};
thread_local Lent tLent;

[[noreturn]] void die(const char* why) {
  std::fprintf(stderr, "crypto: %s\n", why);
  std::abort();
}

}  // namespace

LentRandomness::LentRandomness(ByteView bytes) {
  if (tLent.active) die("nested PQClean randomness");
  tLent = Lent{bytes.data(), bytes.size(), true};
}

LentRandomness::~LentRandomness() {
  const bool unused = tLent.left != 0;
  tLent = Lent{};
  if (unused) die("PQClean left lent randomness unused");
}

}  // namespace corvane::crypto::detail

// PQClean's randombytes (common/randombytes.h maps `randombytes` to this name).
extern "C" int PQCLEAN_randombytes(std::uint8_t* out, std::size_t n) {
  using corvane::crypto::detail::tLent;
  if (tLent.active) {
    if (n > tLent.left) corvane::crypto::detail::die("PQClean asked for more randomness than lent");
    std::memcpy(out, tLent.next, n);
    tLent.next += n;
    tLent.left -= n;
    return 0;
  }
  // Not reached through this layer; kept sound for any direct PQClean use.
  if (n > INT_MAX || RAND_bytes(out, static_cast<int>(n)) != 1) {
    corvane::crypto::detail::die("random source failed inside PQClean");
  }
  return 0;
}
