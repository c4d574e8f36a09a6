// The client's side of the key agreement, for our own command-line client
// and the tests that play a client.
//
//   auto eph = NewEphemeral();                       // X25519 + ML-KEM-768 key pairs
//   hello.kex_public_key = eph->PublicBase64();
//   hello.pq_kex_public_key = eph->PQPublicBase64(); // or "" to go without
//   ... fill the transcript from hello and hello_challenge, check
//   VerifyTranscript(host_public_key, transcript, host_signature), then
//   auto ch = DeriveClient(*eph, transcript, pairingCode);
#pragma once

#include <memory>
#include <string_view>

#include "securechan/channel.h"

namespace corvane::securechan {

// Decapsulates the host's ciphertext (when the transcript has both
// post-quantum texts) and derives the client's channel from the host's
// X25519 key in the transcript. The client's ML-KEM key in the transcript
// must be this ephemeral's.
Result<std::unique_ptr<Channel>> DeriveClient(const Ephemeral& ephemeral,
                                              const Transcript& transcript,
                                              std::string_view pairingCode);

}  // namespace corvane::securechan
