// Making signed chain records: for the command-line client that writes an
// account chain, and for tests that need real chains.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/crypto.h"
#include "devicechain/record.h"
#include "util/error.h"

namespace corvane::devicechain {

// The two signing keys of a device (or of the account's recovery key). The
// private halves are wiped when the signer is destroyed.
struct Signer {
  std::string id;  // DeviceIDForKey of the Ed25519 key
  crypto::Ed25519KeyPair ed25519;
  crypto::MlDsaKeyPair mldsa;

  static Result<Signer> Generate();
  // Deterministic keys from two 32-byte seeds.
  static Result<Signer> FromSeeds(crypto::ByteView ed25519Seed, crypto::ByteView mldsaSeed);

  // The public keys as standard-base64 texts.
  devicechain::Keys Keys() const;
};

// Fills r.sig with both signatures of `signer` over the record's signature
// message; the signer member itself is left as it is.
Result<> SignRecord(Record& r, const Signer& signer);

// Builds one account's chain record by record. Each method signs the record,
// appends it and returns a copy; an error leaves the chain unchanged.
class ChainBuilder {
 public:
  explicit ChainBuilder(std::string accountID, std::int64_t ts = 1);

  Result<Record> Genesis(const Signer& device, const Signer& recovery, std::string_view name = {},
                         std::string_view platform = {});
  // `device` added by `signer`, an active device (itself for a self-add).
  Result<Record> Add(const Signer& signer, const devicechain::Keys& device,
                     std::string_view name = {}, std::string_view platform = {});
  Result<Record> AddSelf(const Signer& device, std::string_view name = {},
                         std::string_view platform = {});
  Result<Record> Remove(const Signer& signer, std::string_view deviceID);
  // New recovery keys, signed by the current recovery key.
  Result<Record> Recover(const Signer& recovery, const devicechain::Keys& newRecovery);

  // An unsigned record that would continue the chain: seq, prev, account,
  // op, signer and time filled. For records built by hand.
  Record Draft(std::string_view op, std::string_view signer) const;
  // Signs `r` with `signer` and appends it as it is (nothing is checked).
  Result<Record> Append(Record r, const Signer& signer);

  void SetTime(std::int64_t ts) { ts_ = ts; }
  const std::string& AccountID() const { return account_; }
  const std::vector<Record>& Records() const { return records_; }

 private:
  std::string account_;
  std::int64_t ts_;
  std::vector<Record> records_;
};

}  // namespace corvane::devicechain
