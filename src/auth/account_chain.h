// The account chain file: account_chain.json in the configuration
// directory, written through account_chain.json.tmp and a rename.
#pragma once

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
  bool operator==(const SavedChain&) const = default;
};
BOOST_DESCRIBE_STRUCT(SavedChain, (), (account_id, records))

// Compact JSON of the chain file and its decoding (nothing is verified).
std::string EncodeChainFile(const SavedChain& chain);
Result<SavedChain> DecodeChainFile(std::string_view text);
Result<SavedChain> ReadChainFile(const std::filesystem::path& dir);
// Writes dir/account_chain.json (mode 0600) through the temporary copy.
Result<> WriteChainFile(const std::filesystem::path& dir, const SavedChain& chain);

// A record by which a device adds itself. The fold accepts it, but it proves
// only that the device holds its own keys: it is taken from the account
// service and from local files, never from a connecting client.
bool IsSelfSignedAdd(const devicechain::Record& r);

}  // namespace corvane::auth
