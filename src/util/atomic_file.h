// Whole-file state writes: a temporary file in the same folder, flushed to
// disk, then renamed over the target, so a crash never leaves half a file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace corvane::util {

// Writes `data` to `path` atomically with owner-only permissions (0600).
// `tmpSuffix` names the temporary file (path + suffix).
Result<> WriteFileAtomic(const std::filesystem::path& path, std::string_view data,
                         std::string_view tmpSuffix = ".tmp");

// Reads a whole file; an error for a missing or unreadable file.
Result<std::string> ReadFile(const std::filesystem::path& path);

// Creates the directory and its parents; the directory itself gets 0700.
Result<> EnsurePrivateDir(const std::filesystem::path& dir);

}  // namespace corvane::util
