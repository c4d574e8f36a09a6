#include "devicechain/state.h"

#include <fmt/format.h>

#include "devicechain/device_id.h"
#include "devicechain/quote.h"
#include "devicechain/sign.h"
#include "util/base64.h"

namespace corvane::devicechain {
namespace {

std::unexpected<Error> recordError(const Record& r, std::string_view reason) {
  return Fail(fmt::format("devicechain: record {}: {}", r.seq, reason));
}

// A device that a genesis or add record brings onto the account.
Result<> checkNewDevice(const Record& r) {
  if (!r.device_keys) return recordError(r, "no device keys");
  auto id = DeviceIDForKey(std::string_view(r.device_keys->ed25519));
  if (!id || *id != r.device_id) return recordError(r, "device ID is not its key's");
  if (!util::Base64Decode(r.device_keys->mldsa)) return recordError(r, "bad ML-DSA key");
  if (r.device_name.size() > kMaxDeviceName || r.platform.size() > kMaxPlatform) {
    return recordError(r, "name too long");
  }
  return {};
}

bool hasRecoveryKeys(const Record& r) {
  return r.recovery && !r.recovery->ed25519.empty() && !r.recovery->mldsa.empty();
}

Device deviceOf(const Record& r) {
  return Device{r.device_id, r.device_name, r.platform, *r.device_keys, r.seq};
}

}  // namespace

std::string State::Genesis() const { return Hashes.empty() ? std::string() : Hashes.front(); }

std::string State::Head() const { return Hashes.empty() ? std::string() : Hashes.back(); }

std::string State::HashAt(std::uint64_t n) const {
  if (n == 0 || n > Hashes.size()) return {};
  return Hashes[n - 1];
}

bool State::Continues(const State& seen) const {
  if (seen.Hashes.empty()) return true;
  return Genesis() == seen.Genesis() && HashAt(seen.Seq) == seen.Head();
}

Result<> State::Apply(const Record& r) {
  if (r.account_id != AccountID) return recordError(r, "belongs to another account");
  if (r.seq != Seq + 1 || r.prev != Head()) return recordError(r, "out of order");
  if (r.ts < 1) return recordError(r, "no time");
  if (Hashes.empty() && r.op != kOpGenesis) {
    return recordError(r, "the chain must start with genesis");
  }

  // The keys that must have signed this record.
  const Keys* signer = nullptr;
  if (r.op == kOpGenesis) {
    if (!r.device_keys || r.signer != r.device_id) {
      return recordError(r, "genesis must be signed by its own device");
    }
    signer = &*r.device_keys;
  } else if (r.op == kOpAdd && r.signer == r.device_id) {
    if (!r.device_keys) return recordError(r, "no device keys");
    signer = &*r.device_keys;
  } else if (r.signer == kRecoverySigner) {
    signer = &Recovery;
  } else {
    auto it = Active.find(r.signer);
    if (it == Active.end()) {
      return recordError(r,
                         fmt::format("signed by {}, not a device on the account", quote(r.signer)));
    }
    signer = &it->second.Keys;
  }
  std::string message = signatureMessage(r);
  if (auto ok = VerifyMessage(signer->ed25519, signer->mldsa, kChainLabel, crypto::AsBytes(message),
                              r.sig.ed25519, r.sig.mldsa);
      !ok) {
    return recordError(r, ok.error().text);
  }

  if (r.op == kOpAdd) {
    if (auto ok = checkNewDevice(r); !ok) return ok;
    if (Active.contains(r.device_id)) return recordError(r, "device already on the account");
    Active[r.device_id] = deviceOf(r);
  } else if (r.op == kOpRemove) {
    if (!Active.contains(r.device_id)) return recordError(r, "device not on the account");
    Active.erase(r.device_id);
  } else if (r.op == kOpGenesis) {
    if (r.seq != 1) return recordError(r, "genesis after the start");
    if (auto ok = checkNewDevice(r); !ok) return ok;
    if (!hasRecoveryKeys(r)) return recordError(r, "no recovery key");
    Recovery = *r.recovery;
    Active[r.device_id] = deviceOf(r);
  } else if (r.op == kOpRecovery) {
    if (!hasRecoveryKeys(r)) return recordError(r, "no recovery key");
    Recovery = *r.recovery;
  } else {
    return recordError(r, fmt::format("unknown op {}", quote(r.op)));
  }
  Seq = r.seq;
  Hashes.push_back(Hash(r));
  return {};
}

Result<State> Verify(std::string_view accountID, std::span<const Record> records) {
  if (records.empty()) return Fail("devicechain: empty chain");
  State s;
  s.AccountID = std::string(accountID);
  for (const auto& r : records) {
    if (auto ok = s.Apply(r); !ok) return std::unexpected(ok.error());
  }
  return s;
}

}  // namespace corvane::devicechain
