#include <openssl/crypto.h>

#include "crypto/crypto.h"

namespace corvane::crypto {

void Cleanse(void* p, std::size_t n) {
  if (p != nullptr && n != 0) OPENSSL_cleanse(p, n);
}

SecretBytes& SecretBytes::operator=(const SecretBytes& o) {
  if (this != &o) {
    clear();
    b_ = o.b_;
  }
  return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& o) noexcept {
  if (this != &o) {
    clear();
    b_ = std::move(o.b_);
  }
  return *this;
}

void SecretBytes::clear() {
  // Wipe the whole allocation, not only the live bytes.
  Cleanse(b_.data(), b_.capacity());
  b_.clear();
}

}  // namespace corvane::crypto
