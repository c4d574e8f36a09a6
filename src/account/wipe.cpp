#include <openssl/crypto.h>

#include "account/client.h"
#include "account/error.h"

namespace corvane::account {

void WipeText(std::string& s) {
  // The whole allocation, not only the current length: a token that was
  // longer before may still sit beyond it.
  s.resize(s.capacity());
  OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

void Wipe(RefreshResult& r) {
  WipeText(r.access_token);
  WipeText(r.refresh_token);
}

}  // namespace corvane::account
