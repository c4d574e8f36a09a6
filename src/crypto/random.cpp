#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "crypto/crypto.h"
#include "crypto/ossl_handles.h"

namespace corvane::crypto {

Result<> RandomFill(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t chunk = std::min<std::size_t>(out.size() - done, INT_MAX);
    if (RAND_bytes(out.data() + done, static_cast<int>(chunk)) != 1) {
      return Fail(detail::LastOpensslError("crypto: random source failed"));
    }
    done += chunk;
  }
  return {};
}

Result<Bytes> RandomBytes(std::size_t n) {
  Bytes out(n);
  if (auto r = RandomFill(out); !r) return std::unexpected(r.error());
  return out;
}

Result<std::uint32_t> RandomBelow(std::uint32_t bound) {
  if (bound == 0) return Fail("crypto: random bound must be positive");
  // Values below 2^32 mod bound would make the low results more likely;
  // drawing again on them leaves exactly floor(2^32 / bound) values per result.
  const std::uint32_t reject = static_cast<std::uint32_t>(-bound) % bound;
  for (;;) {
    std::uint32_t x = 0;
    std::span<std::uint8_t> raw(reinterpret_cast<std::uint8_t*>(&x), sizeof x);
    if (auto r = RandomFill(raw); !r) return std::unexpected(r.error());
    if (x >= reject) return x % bound;
  }
}

}  // namespace corvane::crypto
