// The fold of an account device chain: which devices are on the account and
// which keys may recover it. Works on values owned by the caller: no lock,
// no file.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devicechain/record.h"
#include "util/error.h"

namespace corvane::devicechain {

// Operations of a record.
inline constexpr std::string_view kOpGenesis = "genesis";
inline constexpr std::string_view kOpAdd = "add";
inline constexpr std::string_view kOpRemove = "remove";
inline constexpr std::string_view kOpRecovery = "recovery";
// The signer of records signed with the account's recovery keys.
inline constexpr std::string_view kRecoverySigner = "recovery";

inline constexpr std::size_t kMaxDeviceName = 64;  // bytes
inline constexpr std::size_t kMaxPlatform = 16;    // bytes

// A device on the account.
struct Device {
  std::string ID;
  std::string Name;
  std::string Platform;
  devicechain::Keys Keys;
  std::uint64_t AddedSeq = 0;  // seq of the record that added it
  bool operator==(const Device&) const = default;
};

struct State {
  std::string AccountID;
  std::uint64_t Seq = 0;  // seq of the last applied record, 0 when empty
  devicechain::Keys Recovery;
  std::map<std::string, Device> Active;  // by device ID
  std::vector<std::string> Hashes;       // Hash of every applied record, in order

  // The first and the last hash; empty when no record was applied.
  std::string Genesis() const;
  std::string Head() const;
  // The hash of record n (1-based); empty outside the chain.
  std::string HashAt(std::uint64_t n) const;

  // An independent copy (own map of devices, own list of hashes).
  State Clone() const { return *this; }

  // Whether this chain is `seen` extended (or equal to it): same genesis and,
  // at seen's length, seen's head.
  bool Continues(const State& seen) const;

  // Checks that `r` continues the chain and carries valid signatures, then
  // advances by it. On error ("devicechain: record N: reason") the state is
  // unchanged.
  Result<> Apply(const Record& r);
};

// Folds `records` in order from an empty state of `accountID`; the first error
// wins, and no records at all is "devicechain: empty chain".
Result<State> Verify(std::string_view accountID, std::span<const Record> records);

}  // namespace corvane::devicechain
