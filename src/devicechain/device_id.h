// Device IDs: a device is named by the fingerprint of its Ed25519 key.
#pragma once

#include <string>
#include <string_view>

#include "crypto/crypto.h"
#include "util/error.h"

namespace corvane::devicechain {

// The first 8 bytes of SHA-256 of the 32-byte key, as 16 lowercase hex digits.
std::string DeviceIDForKey(crypto::ByteView publicKey32);

// The same for the standard-base64 text of a key; "devicechain: bad Ed25519 key"
// unless the text is standard base64 of exactly 32 bytes.
Result<std::string> DeviceIDForKey(std::string_view publicKeyBase64);

}  // namespace corvane::devicechain
