// Records of the connection handshake. They are wire records like those of
// protocol/messages.h and share its namespace; they live here because
// "hello" and "hello_auth" carry account-chain records, and the protocol
// module sits below the device chain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devicechain/record.h"
#include "protocol/records.h"

namespace corvane::protocol {

// The JSON member names come from BOOST_DESCRIBE_STRUCT, so a new member must be listed there to
// travel; listed in CORVANE_JSON_OMIT_EMPTY as well, it is left out while empty.
struct HelloRequest {
  std::string device_id;
  std::string device_name;
  std::string public_key;
  std::string version;
  std::string kex_public_key;
  std::string pq_kex_public_key;
  // Zero together with an empty chain_head means no chain, and neither is then written.
  std::uint64_t chain_seq = 0;
  std::string chain_head;
  // In chain order: Store::ExtendAccountChain applies records one after another to the chain it
  // holds, and one that fails discards the whole batch.
  std::vector<devicechain::Record> chain_tail;
  bool ask_approval = false;
  bool peek = false;
};
BOOST_DESCRIBE_STRUCT(HelloRequest, (),
                      (device_id, device_name, public_key, version, kex_public_key,
                       pq_kex_public_key, chain_seq, chain_head, chain_tail, ask_approval, peek))
CORVANE_JSON_OMIT_EMPTY(HelloRequest, "pq_kex_public_key", "chain_seq", "chain_head", "chain_tail",
                        "ask_approval", "peek")

struct HelloChallenge {
  std::string nonce;
  // Not among the omitted members, so false is written out, while a false chain_wanted or approval
  // is simply absent.
  bool requires_pin = false;
  HostInfo host;
  std::string host_public_key;
  std::string kex_public_key;
  std::string pq_ciphertext;
  std::string host_signature;
  bool chain_wanted = false;
  std::uint64_t chain_seq = 0;
  bool approval = false;
};
BOOST_DESCRIBE_STRUCT(HelloChallenge, (),
                      (nonce, requires_pin, host, host_public_key, kex_public_key, pq_ciphertext,
                       host_signature, chain_wanted, chain_seq, approval))
CORVANE_JSON_OMIT_EMPTY(HelloChallenge, "pq_ciphertext", "chain_wanted", "chain_seq", "approval")

struct HelloAuth {
  std::string signature;
  std::string pin;
  // Records can travel here as well as in "hello", under the same rule of order.
  std::vector<devicechain::Record> chain_tail;
};
BOOST_DESCRIBE_STRUCT(HelloAuth, (), (signature, pin, chain_tail))
CORVANE_JSON_OMIT_EMPTY(HelloAuth, "pin", "chain_tail")

struct HelloAck {
  // Written even when false, so a reader need not infer it from absence.
  bool trusted = false;
  StateSnapshot snapshot;
  std::vector<ICEServer> ice_servers;
};
BOOST_DESCRIBE_STRUCT(HelloAck, (), (trusted, snapshot, ice_servers))
CORVANE_JSON_OMIT_EMPTY(HelloAck, "ice_servers")

}  // namespace corvane::protocol
