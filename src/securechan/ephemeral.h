// One handshake's key-exchange keys, fresh from the secure random source and
// dropped (and wiped) when the handshake ends. A client's ephemeral holds an
// X25519 key pair and an ML-KEM-768 key pair: it sends both public halves in
// its hello and decapsulates the host's ciphertext. The host's holds the
// X25519 key pair alone, since it only encapsulates to the client's ML-KEM
// key; making an ML-KEM key pair there would cost a key generation per
// handshake for nothing.
#pragma once

#include <memory>
#include <optional>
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
  // `mlkem` empty: an X25519-only (host) ephemeral.
  Ephemeral(std::unique_ptr<crypto::X25519PrivateKey> x25519,
            std::optional<crypto::MlKemKeyPair> mlkem);

  // Standard base64 of the 32-byte X25519 public key (kex_public_key).
  std::string PublicBase64() const;
  // Whether this ephemeral has an ML-KEM key pair (a client's does).
  bool HasPQ() const { return mlkem_.has_value(); }
  // Standard base64 of the ML-KEM-768 encapsulation key (a client's
  // pq_kex_public_key); empty without an ML-KEM key pair.
  std::string PQPublicBase64() const;

  // Host side: encapsulates to the client's encapsulation key text; needs no
  // ML-KEM key pair of its own. Any decoding or key error gives
  // "invalid ml-kem key".
  Result<Encapsulation> Encapsulate(std::string_view clientEncapsulationKey) const;
  // Client side: the shared secret of the host's pq_ciphertext text. Fails
  // with "securechan: no ml-kem key pair" on an X25519-only ephemeral.
  Result<crypto::SecretBytes> Decapsulate(std::string_view ciphertext) const;

  // The X25519 half, kept parsed: Derive agrees with it without parsing again.
  const crypto::X25519PrivateKey& x25519() const { return *x25519_; }

 private:
  std::unique_ptr<crypto::X25519PrivateKey> x25519_;
  std::optional<crypto::MlKemKeyPair> mlkem_;
};

// A client's ephemeral: X25519 and ML-KEM-768 key pairs.
Result<std::unique_ptr<Ephemeral>> NewEphemeral();

// The host's ephemeral: an X25519 key pair only. What goes on the wire is
// unchanged (the host sends its X25519 key and, for a client that offered
// ML-KEM, the ciphertext of Encapsulate).
Result<std::unique_ptr<Ephemeral>> NewHostEphemeral();

}  // namespace corvane::securechan
