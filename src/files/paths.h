// Paths as the file family speaks them: UTF-8 text on the wire, the host's
// own form on disk. The home folder stands in for an empty path and for a
// leading "~/"; everything else is cleaned lexically, never resolved on disk.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace corvane::files {

// Whether paths follow the Windows rules (drive letters, both separators).
inline constexpr bool kWindowsPaths = std::filesystem::path::preferred_separator == L'\\';

// The lexical clean of `path` with the host's separator: duplicate
// separators and "." elements removed, ".." resolved against the element
// before it (kept at the start of a relative path, dropped at a root), no
// trailing separator; "" gives ".".
std::string cleanPath(std::string_view path, bool windows = kWindowsPaths);

// `path` without its last element, cleaned; the root stays the root.
std::string parentPath(std::string_view path, bool windows = kWindowsPaths);

// "" and "~" give `home`; "~/rest" gives home joined with rest; anything
// else is cleaned (a relative path stays relative to the working folder).
std::string expandHome(std::string_view path, std::string_view home, bool windows = kWindowsPaths);

// The text of a host path (invalid sequences as U+FFFD on Windows; on POSIX
// the bytes as they are) and the host path of a text.
std::string utf8Of(const std::filesystem::path& p);
std::filesystem::path pathFromUtf8(std::string_view s);

// `s` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string validUtf8(std::string_view s);
// `s` in lower case, for ordering names: ASCII, Latin-1, Greek and Cyrillic
// capitals are lowered; everything else (invalid bytes too) stays.
std::string lowerForOrder(std::string_view s);

// The home folder as text; empty when unknown.
std::string homeDir();

// What the person at the client reads for a failed file operation.
std::string fileError(std::error_code ec);

inline constexpr char kNotFoundText[] = "找不到这个文件或文件夹";
inline constexpr char kNoPermissionText[] =
    "没有权限打开（可在电脑的「系统设置 › 隐私与安全性 › 完全磁盘访问权限」里允许 Corvane）";

}  // namespace corvane::files
