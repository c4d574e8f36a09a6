// Files as the file family needs them: reads at an offset, files created
// only when the name is free, renames that never replace, and the user's
// home and download folders. One source file per system (file_io_posix.cpp,
// file_io_win.cpp).
//
// Errors are std::error_code values; a missing file compares equal to
// std::errc::no_such_file_or_directory, a refused access to
// std::errc::permission_denied and a taken name to std::errc::file_exists
// on every system. Any thread; one object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace corvane::platform::os {

// A file opened for reading. Opening never waits for a peer (a named pipe
// without a writer opens at once).
class ReadFile {
 public:
  ReadFile() = default;
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;
  ~ReadFile();

  std::error_code Open(const std::filesystem::path& p);

  struct Info {
    bool regular = false;  // an ordinary file (not a folder, device or pipe)
    bool dir = false;
    std::int64_t size = 0;
  };
  std::error_code Stat(Info& out) const;

  // Reads up to `n` bytes at `offset` into `buf`; `got` is how many came.
  // Fewer than `n` only at the end of the file.
  std::error_code ReadAt(std::int64_t offset, void* buf, std::size_t n, std::size_t& got) const;

 private:
  std::intptr_t h_ = -1;
};

// A file this process created, for writing.
class NewFile {
 public:
  NewFile() = default;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  // Creates `p` for writing only, failing with file_exists when anything
  // (a file, a folder, a dangling link) has that name already.
  std::error_code Create(const std::filesystem::path& p);
  std::error_code Write(const void* data, std::size_t n);
  // Closes the file; a failure here means the data may not have been kept.
  std::error_code Close();
  bool IsOpen() const { return h_ != -1; }

 private:
  std::intptr_t h_ = -1;
};

// Gives `from` the name `to`, in the same folder, failing with file_exists
// when `to` is taken; never replaces what is there.
std::error_code RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// The folder named by environment variable `name` (as the system encodes
// it: UTF-16 on Windows); empty when it is unset or empty.
std::filesystem::path PathFromEnv(const char* name);

// The user's home folder, empty when it cannot be told.
std::filesystem::path HomeDir();

// Where downloads go when nobody chose a folder (not created here): on
// Linux the XDG download folder of user-dirs.dirs in $XDG_CONFIG_HOME (or
// ~/.config), else ~/Downloads; on Windows ~\Downloads\Corvane. Empty when
// the home folder is unknown.
std::filesystem::path DefaultDownloadDir(const std::filesystem::path& home);

// The XDG_DOWNLOAD_DIR of a user-dirs.dirs text, with $HOME replaced by
// `home`; empty when the text does not set it to "$HOME/..." or to an
// absolute path.
std::string ParseUserDirsDownload(std::string_view text, std::string_view home);

}  // namespace corvane::platform::os
