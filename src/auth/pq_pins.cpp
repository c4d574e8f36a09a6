// Devices that once used post-quantum key agreement must always use it.
#include <mutex>

#include "auth/store.h"
#include "protocol/json.h"
#include "util/atomic_file.h"

namespace corvane::auth {

void Store::loadPQPinsLocked() {
  if (pqPins_) return;
  pqPins_.emplace();
  if (dir_.empty()) return;
  auto text = util::ReadFile(file(kPQPinsFile));
  if (!text) return;
  auto ids = protocol::FromJson<std::vector<std::string>>(*text);
  if (!ids) return;
  pqPins_->insert(ids->begin(), ids->end());
}

bool Store::PQPinned(std::string_view deviceID) {
  if (deviceID.empty()) return false;
  std::unique_lock lock(mu_);
  loadPQPinsLocked();
  return pqPins_->contains(deviceID);
}

// Encoding and write errors are dropped: the pin holds in memory for this run
// and the next pin writes the whole set again.
void Store::PinPQ(std::string_view deviceID) {
  if (deviceID.empty()) return;
  std::unique_lock lock(mu_);
  loadPQPinsLocked();
  if (!pqPins_->emplace(deviceID).second) return;
  if (dir_.empty()) return;
  std::vector<std::string> ids(pqPins_->begin(), pqPins_->end());
  (void)util::WriteFileAtomic(file(kPQPinsFile), protocol::ToJson(ids));
}

}  // namespace corvane::auth
