// Listing folders and reading files in pieces for a client. Both block on
// the file system: call them on the task pool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/messages.h"

namespace corvane::files {

// The most a read answers; larger files come in several reads.
inline constexpr std::int64_t kMaxReadPiece = 512 * 1024;

inline constexpr char kNotAFileText[] = "这不是一个文件";

// The folder `path` (after expandHome against `home`): folders first, then
// files, each by lower-cased name. A folder that cannot be read answers its
// error with the entries read before it failed.
protocol::FileList listFiles(std::string_view path, std::string_view home);

// Up to `length` bytes (1..512 KiB; any other value means 512 KiB) of the
// ordinary file `path` from `offset`.
protocol::FileReadResult readFile(std::string_view path, std::int64_t offset, std::int64_t length,
                                  std::string_view home);

}  // namespace corvane::files
