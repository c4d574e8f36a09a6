// A host and a client that ran the key agreement with each other, for the
// channel tests.
#pragma once

#include <memory>
#include <string>

#include "securechan/channel.h"
#include "securechan/client.h"

namespace corvane::securechan::testing {

struct Pair {
  std::unique_ptr<Ephemeral> hostEph, clientEph;
  Transcript transcript;
  crypto::SecretBytes pqSecret;  // empty without post-quantum
  std::unique_ptr<Channel> host, client;
};

struct PairOptions {
  bool pq = true;
  // The host side normally makes an X25519-only ephemeral, as the host
  // does; true gives it a client's full one instead.
  bool fullHostEphemeral = false;
  std::string hostCode;
  std::string clientCode;
};

// Runs NewHostEphemeral on the host and NewEphemeral on the client,
// Encapsulate on the host, Derive and
// DeriveClient; failures are reported through gtest and leave channels null.
Pair MakePair(const PairOptions& opt);

}  // namespace corvane::securechan::testing
