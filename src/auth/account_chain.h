// The account chain file: account_chain.json in the configuration
// directory, written through account_chain.json.tmp and a rename.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "devicechain/record.h"
#include "util/error.h"

namespace corvane::auth {

struct SavedChain {
  std::string account_id;
  std::vector<devicechain::Record> records;  // in chain order
  // The seq of every "add" record that the account service has not shown
  // yet: self-adds taken from a connection's tail, and adds signed by a device
  // that entered so. Left out when empty, so a file without such records
  // reads the same to readers that know nothing of this member (they ignore
  // unknown members).
  std::vector<std::uint64_t> unconfirmed_adds;
  bool operator==(const SavedChain&) const = default;
};
BOOST_DESCRIBE_STRUCT(SavedChain, (), (account_id, records, unconfirmed_adds))
CORVANE_JSON_OMIT_EMPTY(SavedChain, "unconfirmed_adds")

// Compact JSON of the chain file and its decoding (nothing is verified).
std::string EncodeChainFile(const SavedChain& chain);
Result<SavedChain> DecodeChainFile(std::string_view text);
Result<SavedChain> ReadChainFile(const std::filesystem::path& dir);
// Writes dir/account_chain.json (mode 0600) through the temporary copy.
Result<> WriteChainFile(const std::filesystem::path& dir, const SavedChain& chain);

// A record by which a device adds itself. The fold accepts it, but it proves
// only that the device holds its own keys: when it comes from a connecting
// client the chain takes it (so that later records, removals above all,
// still apply) but the device is no account peer until a chain from the
// account service shows the record.
bool IsSelfSignedAdd(const devicechain::Record& r);

}  // namespace corvane::auth
