#include <openssl/evp.h>

#include "crypto/crypto.h"
#include "crypto/ossl_handles.h"

namespace corvane::crypto {

std::array<std::uint8_t, 32> Sha256(ByteView data) { return Sha256({data}); }

std::array<std::uint8_t, 32> Sha256(std::initializer_list<ByteView> pieces) {
  detail::MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex2(ctx.get(), detail::Sha256Md(), nullptr) != 1) {
    detail::Fatal("SHA-256 init");
  }
  for (ByteView piece : pieces) {
    if (!piece.empty() && EVP_DigestUpdate(ctx.get(), piece.data(), piece.size()) != 1) {
      detail::Fatal("SHA-256 update");
    }
  }
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != out.size()) {
    detail::Fatal("SHA-256 final");
  }
  return out;
}

}  // namespace corvane::crypto
