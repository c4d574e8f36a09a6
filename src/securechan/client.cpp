#include "securechan/client.h"

namespace corvane::securechan {

Result<std::unique_ptr<Channel>> DeriveClient(const Ephemeral& ephemeral,
                                              const Transcript& transcript,
                                              std::string_view pairingCode) {
  std::optional<crypto::SecretBytes> secret;
  if (transcript.PQ()) {
    // A ciphertext for some other key would only decapsulate to a random
    // secret; say so plainly instead of failing at the first message.
    if (transcript.ClientPQPublicKey != ephemeral.PQPublicBase64()) {
      return Fail("securechan: transcript carries another ml-kem key");
    }
    auto ss = ephemeral.Decapsulate(transcript.PQCiphertext);
    if (!ss) return std::unexpected(ss.error());
    secret = std::move(*ss);
  }
  return Derive(ephemeral, transcript.HostKexPublicKey, secret, pairingCode, false, transcript);
}

}  // namespace corvane::securechan
