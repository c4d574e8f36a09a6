/*
 * Wraps the Win32 file calls behind error codes that portable callers can compare, and finds
 * folders from environment variables. ReadFile and NewFile keep their handle as an integer in h_,
 * where -1 stands for no handle, and their destructors close one that is still held. Open or
 * Create must succeed before the calls that use the handle. A new file goes through Create, Write
 * and Close, after which RenameNoReplace can give it its final name.
 */
#include <windows.h>

#include <cstdlib>

#include "platform/os/file_io.h"

namespace corvane::platform::os {

namespace fs = std::filesystem;

namespace {

// The system's error as a code that compares equal to the portable ones
// the callers test for.
std::error_code lastError() {
  // Must run right after the failed call, since a later API call may overwrite the thread's error
  // value.
  DWORD e = GetLastError();
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return std::make_error_code(std::errc::permission_denied);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return std::make_error_code(std::errc::file_exists);
    default:
      return {static_cast<int>(e), std::system_category()};
  }
}

HANDLE handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

ReadFile::~ReadFile() {
  if (h_ != -1) CloseHandle(handle(h_));
}

std::error_code ReadFile::Open(const fs::path& p) {
  // Backup semantics let a folder open too, so that it is reported as one.
  HANDLE h =
      CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError();
  h_ = reinterpret_cast<std::intptr_t>(h);
  return {};
}

std::error_code ReadFile::Stat(Info& out) const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle(h_), &info)) return lastError();
  out.dir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A device or pipe is not of disk type, so it counts as neither a folder nor a regular file.
  out.regular = !out.dir && GetFileType(handle(h_)) == FILE_TYPE_DISK;
  // The size comes in two 32-bit halves: high 1 and low 5 give 4294967301. Widening before the
  // shift keeps the high half.
  out.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                       info.nFileSizeLow);
  return {};
}

std::error_code ReadFile::ReadAt(std::int64_t offset, void* buf, std::size_t n,
                                 std::size_t& got) const {
  // Loops until n bytes are in or the file ends, so success with got < n means the end was
  // reached. After an error, got still counts the bytes read before it.
  got = 0;
  auto* p = static_cast<char*>(buf);
  while (got < n) {
    const std::uint64_t at = static_cast<std::uint64_t>(offset) + got;
    OVERLAPPED ov{};
    // The position travels with the call, so a read does not depend on where an earlier one ended.
    // Position 0x100000005 splits into low 5 and high 1.
    ov.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    ov.OffsetHigh = static_cast<DWORD>(at >> 32);
    const std::size_t left = n - got;
    // A DWORD cannot hold every size_t, so one call asks for at most 1 GiB and the loop fetches
    // the rest.
    const DWORD want = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD r = 0;
    if (!::ReadFile(handle(h_), p + got, want, &r, &ov)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return lastError();
    }
    if (r == 0) break;
    got += r;
  }
  return {};
}

NewFile::~NewFile() {
  if (h_ != -1) CloseHandle(handle(h_));
}

std::error_code NewFile::Create(const fs::path& p) {
  // CREATE_NEW refuses an existing file, which comes back as file_exists. Others may read but not
  // write, delete or rename the file while this handle is open, so Close has to come before
  // RenameNoReplace.
  HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError();
  h_ = reinterpret_cast<std::intptr_t>(h);
  return {};
}

std::error_code NewFile::Write(const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const DWORD want = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
    DWORD w = 0;
    if (!WriteFile(handle(h_), p, want, &w, nullptr)) return lastError();
    p += w;
    n -= w;
  }
  return {};
}

std::error_code NewFile::Close() {
  if (h_ == -1) return {};
  HANDLE h = handle(h_);
  // Cleared before the close, so neither a second Close nor the destructor closes the handle
  // again, even when CloseHandle fails.
  h_ = -1;
  if (!CloseHandle(h)) return lastError();
  return {};
}

std::error_code RenameNoReplace(const fs::path& from, const fs::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return lastError();
  return {};
}

fs::path PathFromEnv(const char* name) {
  const std::wstring wide(name, name + std::char_traits<char>::length(name));  // ASCII names
  const wchar_t* v = _wgetenv(wide.c_str());
  if (v == nullptr || v[0] == L'\0') return {};
  return fs::path(v);
}

fs::path HomeDir() {
  if (const wchar_t* h = _wgetenv(L"USERPROFILE"); h != nullptr && h[0] != L'\0') return h;
  const wchar_t* drive = _wgetenv(L"HOMEDRIVE");
  const wchar_t* path = _wgetenv(L"HOMEPATH");
  if (drive != nullptr && path != nullptr && path[0] != L'\0') {
    return fs::path(std::wstring(drive) + path);
  }
  return {};
}

fs::path DefaultDownloadDir(const fs::path& home) {
  // Without this check an unknown home would give a path relative to the current folder.
  if (home.empty()) return {};
  return home / "Downloads" / "Corvane";
}

}  // namespace corvane::platform::os
