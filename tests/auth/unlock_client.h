// The phone's side of a screen unlock, built from the wire rules alone: seals
// a password to the unlock keys that a host publishes in its HostInfo.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "auth/unlock_vault.h"
#include "crypto/crypto.h"
#include "protocol/messages.h"
#include "util/base64.h"

namespace corvane::auth::testing {

struct PhoneSeal {
  bool hybrid = true;         // form 2 (X25519 and ML-KEM); false: form 1
  std::string_view aad = {};  // empty: the form's own additional data
};

// The fields a phone fills in; verify_only, keep and escrow_key are left to
// the caller. Fails the test (and answers an empty request) when a step fails.
inline protocol::UnlockHostRequest SealUnlockPassword(std::string_view hostUnlockKey,
                                                      std::string_view hostPQKey,
                                                      std::string_view password,
                                                      PhoneSeal how = {}) {
  protocol::UnlockHostRequest req;
  auto hostPub = util::Base64Decode(hostUnlockKey);
  auto eph = crypto::X25519Generate();
  if (!hostPub || !eph) {
    ADD_FAILURE() << "bad host unlock key or no ephemeral key";
    return req;
  }
  auto shared = crypto::X25519(eph->privateKey.view(), *hostPub);
  if (!shared) {
    ADD_FAILURE() << shared.error().text;
    return req;
  }
  std::array<std::uint8_t, 32> key{};
  std::string_view aad;
  if (how.hybrid) {
    auto pqPub = util::Base64Decode(hostPQKey);
    auto enc = pqPub ? crypto::MlKem768Encapsulate(*pqPub)
                     : Result<crypto::MlKemEncapsulation>(Fail("bad host ML-KEM key"));
    if (!enc) {
      ADD_FAILURE() << enc.error().text;
      return req;
    }
    key = crypto::Sha256({crypto::AsBytes(kUnlockKeyLabelV2), shared->view(),
                          enc->sharedSecret.view(), eph->publicKey, *hostPub, enc->ciphertext});
    aad = kUnlockAADLabelV2;
    req.pq_ciphertext = util::Base64Encode(enc->ciphertext);
  } else {
    key = crypto::Sha256(
        {crypto::AsBytes(kUnlockKeyLabelV1), shared->view(), eph->publicKey, *hostPub});
    aad = kUnlockAADLabelV1;
  }
  if (!how.aad.empty()) aad = how.aad;
  auto nonce = crypto::RandomBytes(12);
  auto gcm = crypto::Aes256Gcm::Create(key);
  crypto::Bytes sealed;
  if (!nonce || !gcm ||
      !(*gcm)->Seal(*nonce, crypto::AsBytes(aad), crypto::AsBytes(password), sealed)) {
    ADD_FAILURE() << "sealing failed";
    return req;
  }
  req.ephemeral_pub_key = util::Base64Encode(eph->publicKey);
  req.nonce = util::Base64Encode(*nonce);
  req.ciphertext = util::Base64Encode(sealed);
  return req;
}

}  // namespace corvane::auth::testing
