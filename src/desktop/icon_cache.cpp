/*
 * Keeps icon bytes in a map and the keys in a queue ordered by first insertion; Put changes both
 * under one lock, so eviction takes the front key without a search.
 */
#include "desktop/icon_cache.h"

#include <utility>

namespace corvane::desktop {

std::string IconCache::Key(const std::string& appPath, int size) {
  return appPath + "@" + std::to_string(size);
}

std::optional<protocol::Bytes> IconCache::Find(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = icons_.find(key);
  if (it == icons_.end()) return std::nullopt;
  return it->second;
}

void IconCache::Put(const std::string& key, protocol::Bytes png) {
  std::lock_guard lock(mu_);
  auto [it, added] = icons_.insert_or_assign(key, std::move(png));
  // A replaced key keeps its place in the queue; a second copy of it there would evict the new
  // bytes early.
  if (!added) return;
  order_.push_back(key);
  while (order_.size() > kMaxEntries) {
    icons_.erase(order_.front());
    order_.pop_front();
  }
}

std::size_t IconCache::Size() const {
  std::lock_guard lock(mu_);
  return icons_.size();
}

}  // namespace corvane::desktop
