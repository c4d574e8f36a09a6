// App icons by app path and size, shared by every connection for the
// service's life. A failed icon is kept as empty bytes, so the platform is
// not asked for it again. The cache holds at most kMaxEntries icons; past
// that the oldest entry makes room.
//
// Any thread.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "protocol/records.h"

namespace corvane::desktop {

class IconCache {
 public:
  static constexpr std::size_t kMaxEntries = 4096;

  // "path@size".
  static std::string Key(const std::string& appPath, int size);

  std::optional<protocol::Bytes> Find(const std::string& key) const;
  void Put(const std::string& key, protocol::Bytes png);
  std::size_t Size() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, protocol::Bytes, std::less<>> icons_;
  std::deque<std::string> order_;  // insertion order, for eviction
};

}  // namespace corvane::desktop
