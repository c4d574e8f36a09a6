// One handshake's key-exchange keys: an X25519 key pair and an ML-KEM-768
// key pair, both fresh from the secure random source. The host uses the
// X25519 half and encapsulates to the client's ML-KEM key; a client sends
// both public halves in its hello and decapsulates the host's ciphertext.
// Dropped (and wiped) when the handshake ends.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "crypto/crypto.h"
#include "util/error.h"

namespace corvane::securechan {

// What the host gets from encapsulating to the client's key.
struct Encapsulation {
  crypto::SecretBytes secret;  // 32-byte ML-KEM shared secret
  std::string ciphertext;      // standard base64, sent as pq_ciphertext
};

class Ephemeral {
 public:
  Ephemeral(std::unique_ptr<crypto::X25519PrivateKey> x25519, crypto::MlKemKeyPair mlkem);

  // Standard base64 of the 32-byte X25519 public key (kex_public_key).
  std::string PublicBase64() const;
  // Standard base64 of the ML-KEM-768 encapsulation key (a client's pq_kex_public_key).
  std::string PQPublicBase64() const;

  // Host side: encapsulates to the client's encapsulation key text. Any
  // decoding or key error gives "invalid ml-kem key".
  Result<Encapsulation> Encapsulate(std::string_view clientEncapsulationKey) const;
  // Client side: the shared secret of the host's pq_ciphertext text.
  Result<crypto::SecretBytes> Decapsulate(std::string_view ciphertext) const;

  // The X25519 half, kept parsed: Derive agrees with it without parsing again.
  const crypto::X25519PrivateKey& x25519() const { return *x25519_; }

 private:
  std::unique_ptr<crypto::X25519PrivateKey> x25519_;
  crypto::MlKemKeyPair mlkem_;
};

Result<std::unique_ptr<Ephemeral>> NewEphemeral();

}  // namespace corvane::securechan
