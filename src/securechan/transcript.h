// The handshake transcript: the eight texts that both sides bind into the
// channel keys and sign. Each is exactly the text carried on the wire (base64
// texts are taken as text, never decoded).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/crypto.h"
#include "util/error.h"

namespace corvane::securechan {

struct Transcript {
  std::string ClientDeviceID;      // device_id of "hello"
  std::string ClientPublicKey;     // public_key of "hello" (Ed25519)
  std::string ClientKexPublicKey;  // kex_public_key of "hello" (X25519)
  std::string Nonce;               // nonce of "hello_challenge"
  std::string HostPublicKey;       // host_public_key of "hello_challenge" (Ed25519)
  std::string HostKexPublicKey;    // kex_public_key of "hello_challenge" (X25519)
  std::string ClientPQPublicKey;   // pq_kex_public_key of "hello" (ML-KEM-768), may be empty
  std::string PQCiphertext;        // pq_ciphertext of "hello_challenge", may be empty

  // True when both post-quantum texts are present.
  bool PQ() const { return !ClientPQPublicKey.empty() && !PQCiphertext.empty(); }

  // SHA-256 of the label and the length-prefixed texts: six items, plus the
  // algorithm tag and the two post-quantum texts when either is non-empty.
  std::array<std::uint8_t, 32> Hash() const;
  std::string HashBase64() const;
};

// Standard base64 of the Ed25519 signature of Hash() under the given private
// key (64-byte form or 32-byte seed): the host's `host_signature`, and what a
// client signs for "hello_auth".
Result<std::string> SignTranscript(crypto::ByteView ed25519Private, const Transcript& transcript);
// The same with a key parsed once (half the cost of signing from raw bytes).
Result<std::string> SignTranscript(const crypto::Ed25519PrivateKey& key,
                                   const Transcript& transcript);

// The client's check of `host_signature`: the host key and the signature are
// the base64 texts of the challenge.
bool VerifyTranscript(std::string_view ed25519PublicBase64, const Transcript& transcript,
                      std::string_view signatureBase64);

}  // namespace corvane::securechan
