#include "auth/account_chain.h"

#include <fmt/format.h>

#include <mutex>
#include <set>
#include <system_error>

#include "auth/store.h"
#include "devicechain/state.h"
#include "protocol/json.h"
#include "util/atomic_file.h"

namespace corvane::auth {
namespace fs = std::filesystem;
using devicechain::Record;
using devicechain::State;

inline constexpr std::string_view kHostNotOnChain =
    "这台设备不在账号的设备列表里，还没被允许加入账号";
inline constexpr std::string_view kChainForked =
    "devicechain: the chain is behind or forked from one already seen";

std::string EncodeChainFile(const SavedChain& chain) { return protocol::ToJson(chain); }

Result<SavedChain> DecodeChainFile(std::string_view text) {
  return protocol::FromJson<SavedChain>(text);
}

Result<SavedChain> ReadChainFile(const fs::path& dir) {
  auto text = util::ReadFile(dir / kAccountChainFile);
  if (!text) return std::unexpected(text.error());
  return DecodeChainFile(*text);
}

Result<> WriteChainFile(const fs::path& dir, const SavedChain& chain) {
  auto text = protocol::TryToJson(chain);
  if (!text) return std::unexpected(text.error());
  return util::WriteFileAtomic(dir / kAccountChainFile, *text, ".tmp");
}

bool IsSelfSignedAdd(const Record& r) {
  return r.op == devicechain::kOpAdd && r.signer == r.device_id;
}

// ---- the store's chain ----

namespace {

// Whether `r`, about to be applied to `state`, brings in a device that only
// a connection vouches for: it adds itself, or its signer entered so.
bool bringsUnconfirmed(const State& state, const Record& r,
                       const std::set<std::uint64_t>& unconfirmed) {
  if (r.op != devicechain::kOpAdd) return false;
  if (IsSelfSignedAdd(r)) return true;
  auto it = state.Active.find(r.signer);
  return it != state.Active.end() && unconfirmed.contains(it->second.AddedSeq);
}

// The marks of a loaded file that still name an add record of the chain.
std::set<std::uint64_t> loadedMarks(const SavedChain& saved) {
  std::set<std::uint64_t> marks;
  for (auto seq : saved.unconfirmed_adds) {
    if (seq >= 1 && seq <= saved.records.size() &&
        saved.records[seq - 1].op == devicechain::kOpAdd) {
      marks.insert(seq);
    }
  }
  return marks;
}

}  // namespace

// Once per run; a missing, undecodable or unverifiable file leaves no chain.
void Store::loadChainLocked() {
  if (chainLoaded_) return;
  chainLoaded_ = true;
  if (dir_.empty()) return;
  auto saved = ReadChainFile(dir_);
  if (!saved) return;
  auto state = devicechain::Verify(saved->account_id, saved->records);
  if (!state) return;
  unconfirmedAdds_ = loadedMarks(*saved);
  chain_ = std::move(*state);
  chainRecords_ = std::move(saved->records);
}

// The marks travel in the chain file itself, so that one atomic write keeps
// them with the records they name: a crash can never leave an unconfirmed
// device looking confirmed.
Result<> Store::saveChainLocked() const {
  if (dir_.empty() || !chain_) return {};
  SavedChain saved{chain_->AccountID, chainRecords_,
                   std::vector<std::uint64_t>(unconfirmedAdds_.begin(), unconfirmedAdds_.end())};
  return WriteChainFile(dir_, saved);
}

// The new chain is current even when it cannot be saved.
Result<> Store::keepChainLocked(State state, std::vector<Record> records,
                                std::set<std::uint64_t> unconfirmed) {
  chainLoaded_ = true;
  chain_ = std::move(state);
  chainRecords_ = std::move(records);
  unconfirmedAdds_ = std::move(unconfirmed);
  return saveChainLocked();
}

bool Store::selfActiveLocked(const State& state) const {
  auto it = state.Active.find(identity_.device_id);
  return it != state.Active.end() && it->second.Keys.ed25519 == publicKeyText_;
}

// Both the device and the host itself must stand on records that the
// account service vouches for (or that devices so vouched for signed).
bool Store::isChainPeerLocked(std::string_view deviceID, std::string_view publicKey) {
  loadChainLocked();
  if (!chain_ || deviceID == identity_.device_id || !selfActiveLocked(*chain_)) return false;
  if (unconfirmedAdds_.contains(chain_->Active.at(identity_.device_id).AddedSeq)) return false;
  auto it = chain_->Active.find(std::string(deviceID));
  return it != chain_->Active.end() && it->second.Keys.ed25519 == publicKey &&
         !unconfirmedAdds_.contains(it->second.AddedSeq);
}

ChainHead Store::AccountChainHead() {
  std::unique_lock lock(mu_);
  loadChainLocked();
  if (!chain_) return {};
  return {chain_->Seq, chain_->Head()};
}

bool Store::ChainWants(std::uint64_t seq, std::string_view head) {
  std::unique_lock lock(mu_);
  loadChainLocked();
  return chain_ && chain_->Seq < seq && !head.empty();
}

// Folds into a copy, so a failing record leaves the chain as it was; the
// lock is held across fold and write, so concurrent tails apply in turn.
ChainExtension Store::ExtendAccountChain(std::span<const Record> records) {
  if (records.empty()) return {};
  std::unique_lock lock(mu_);
  loadChainLocked();
  if (!chain_) return {false, Fail("no account chain to extend")};
  State next = chain_->Clone();
  std::set<std::uint64_t> unconfirmed = unconfirmedAdds_;
  for (const auto& r : records) {
    bool mark = bringsUnconfirmed(next, r, unconfirmed);
    if (auto ok = next.Apply(r); !ok) return {false, std::unexpected(ok.error())};
    if (mark) unconfirmed.insert(r.seq);
  }
  std::vector<Record> all = chainRecords_;
  all.insert(all.end(), records.begin(), records.end());
  return {true, keepChainLocked(std::move(next), std::move(all), std::move(unconfirmed))};
}

Result<> Store::SetAccountChain(std::string_view accountID, std::span<const Record> records) {
  // The fold checks every signature: done before taking the lock.
  auto next = devicechain::Verify(accountID, records);
  if (!next) return std::unexpected(next.error());
  std::unique_lock lock(mu_);
  loadChainLocked();
  if (!selfActiveLocked(*next)) return Fail(std::string(kHostNotOnChain));
  if (chain_ && chain_->AccountID == next->AccountID && !next->Continues(*chain_)) {
    if (chain_->Continues(*next)) {
      // Older than ours but the same history: what it shows is confirmed.
      auto kept = std::erase_if(unconfirmedAdds_, [&](auto seq) { return seq <= next->Seq; });
      return kept == 0 ? Result<>{} : saveChainLocked();
    }
    // Ours as far as the account service or signed records vouch for it.
    const std::uint64_t settled =
        unconfirmedAdds_.empty() ? chain_->Seq : *unconfirmedAdds_.begin() - 1;
    const bool differsOnlyAfterSettled = next->Genesis() == chain_->Genesis() &&
                                         settled < chain_->Seq &&
                                         next->HashAt(settled) == chain_->HashAt(settled);
    if (!differsOnlyAfterSettled) {
      if (next->Seq < chain_->Seq) return {};
      return Fail(std::string(kChainForked));
    }
  }
  return keepChainLocked(std::move(*next), std::vector<Record>(records.begin(), records.end()), {});
}

void Store::ClearAccountChain() {
  std::unique_lock lock(mu_);
  chainLoaded_ = true;
  chain_.reset();
  chainRecords_.clear();
  unconfirmedAdds_.clear();
  if (dir_.empty()) return;
  std::error_code ec;
  fs::remove(dir_ / kAccountChainFile, ec);
}

}  // namespace corvane::auth
