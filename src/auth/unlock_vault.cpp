// unlock_vault.json: saved unlock credentials, read once when the store opens.
#include <vector>

#include "auth/store.h"
#include "protocol/json.h"
#include "util/atomic_file.h"

namespace corvane::auth {

// A missing or undecodable file leaves the vault empty; records without a
// host ID are dropped, and of two records for one host the later one wins.
void Store::loadUnlockVault() {
  if (dir_.empty()) return;
  auto text = util::ReadFile(file(kUnlockVaultFile));
  if (!text) return;
  auto items = protocol::FromJson<std::vector<SavedUnlockVaultItem>>(*text);
  crypto::Cleanse(text->data(), text->size());
  if (!items) return;
  std::unique_lock lock(mu_);
  for (auto& item : *items) {
    if (item.host_id.empty()) continue;
    std::string id = item.host_id;
    unlockVault_[std::move(id)] = std::move(item);
  }
}

std::map<std::string, SavedUnlockVaultItem, std::less<>> Store::SavedUnlockVault() const {
  std::shared_lock lock(mu_);
  return unlockVault_;
}

}  // namespace corvane::auth
