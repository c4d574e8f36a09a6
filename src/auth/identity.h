// This host's device identity and the peers it trusts.
#pragma once

#include <cstdint>
#include <string>

#include "crypto/crypto.h"
#include "protocol/json_marks.h"

namespace corvane::auth {

// Created once per configuration directory and never rewritten.
struct Identity {
  std::string device_id;            // DeviceIDForKey of public_key
  std::string device_name;          // host name at creation
  crypto::Bytes public_key;         // 32-byte Ed25519 key
  crypto::SecretBytes private_key;  // 64 bytes: seed, then public key

  // The standard-base64 text of public_key: how the key travels and how the
  // store compares keys.
  std::string PublicKeyBase64() const;
};

// A paired device, stored in trusted_peers.json.
struct TrustedPeer {
  std::string device_id;
  std::string device_name;
  std::string public_key;      // standard-base64 text of its Ed25519 key
  std::int64_t paired_at = 0;  // Unix seconds
  bool operator==(const TrustedPeer&) const = default;
};
BOOST_DESCRIBE_STRUCT(TrustedPeer, (), (device_id, device_name, public_key, paired_at))

}  // namespace corvane::auth
