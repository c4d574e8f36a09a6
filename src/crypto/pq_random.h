// The random source of the PQClean code. Every ML-KEM and ML-DSA operation
// of this layer draws its randomness itself (through RandomFill, whose
// failure is an error value) and hands it to PQClean; where PQClean has no
// entry point that takes the bytes, they are lent to its randombytes() for
// the duration of one call on this thread.
#pragma once

#include "crypto/crypto.h"

namespace corvane::crypto::detail {

// While alive, PQClean's randombytes() on this thread serves exactly these
// bytes, in order. Asking for more than was lent, or leaving some unused,
// means PQClean's use of randomness changed: the process stops rather than
// sign with made-up randomness.
class LentRandomness {
 public:
  explicit LentRandomness(ByteView bytes);
  ~LentRandomness();
  LentRandomness(const LentRandomness&) = delete;
  LentRandomness& operator=(const LentRandomness&) = delete;
};

}  // namespace corvane::crypto::detail
