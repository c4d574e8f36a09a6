// What a chain record's signatures cover, how a record is hashed, and the
// two-signature check shared by every party of an account.
#pragma once

#include <string>
#include <string_view>

#include "crypto/crypto.h"
#include "devicechain/record.h"
#include "util/error.h"

namespace corvane::devicechain {

// Prefixes every signed message and is the ML-DSA context string. Every party
// of an account uses the same value.
inline constexpr std::string_view kChainLabel = "corvane account chain v1";
static_assert(kChainLabel.size() == 24);

// The compact JSON of the record with both signatures emptied (the "sig"
// member is still written, holding two empty strings).
std::string signedBytes(const Record& r);

// The message both signatures are made over: label, a line feed, signedBytes.
std::string signatureMessage(const Record& r);

// SHA-256 of the compact JSON of the whole record, 64 lowercase hex digits.
std::string Hash(const Record& r);

// Checks an Ed25519 signature and an ML-DSA-65 signature (with `context`) of
// `message`. Keys and signatures are standard-base64 texts.
Result<> VerifyMessage(std::string_view ed25519Key, std::string_view mldsaKey,
                       std::string_view context, crypto::ByteView message,
                       std::string_view ed25519Sig, std::string_view mldsaSig);

}  // namespace corvane::devicechain
