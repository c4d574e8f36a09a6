// The few operating-system facts that portable code needs, one source file
// per system (os_posix.cpp, os_win.cpp). This is the lowest module: it
// depends on the standard library only, so that util may use it.
//
// Every function is safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace corvane::platform::os {

// "linux", "windows" or "darwin".
const char* OSName();
// "amd64", "arm64", "386", "arm" or "unknown".
const char* ArchName();

// The local wall-clock time of `t` into `out`; false (and `out` untouched)
// when the system cannot convert it.
bool LocalTime(std::time_t t, std::tm& out);

// Flushes what was written to `f` (already fflush-ed) to the disk. False on
// failure, with errno set.
bool SyncFile(std::FILE* f);

// std::fopen of a path in the system's own spelling (on Windows the UTF-16
// name, whatever the code page), so that any file name opens.
std::FILE* OpenStdFile(const std::filesystem::path& p, const char* mode);

// Puts file `from` in the place of `to` in one step, replacing `to` when it
// exists, and waits until the change is on the disk: rename(2) on POSIX,
// MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH on
// Windows. Both must be in the same folder.
std::error_code MoveFileReplacing(const std::filesystem::path& from,
                                  const std::filesystem::path& to);

// The per-user configuration folder of application `app`: on Linux
// $XDG_CONFIG_HOME/<app> (when that is absolute), else ~/.config/<app> when
// $XDG_CONFIG_HOME is unset or empty, else ~/.<app>; on Windows
// %AppData%\<app>, else %USERPROFILE%\.<app>.
std::filesystem::path UserConfigDir(std::string_view app);

// Makes standard output and error write their bytes as they are (the C
// runtime of Windows puts a CR before every LF of a text-mode stream).
void UseBinaryStdio();

// Removes variable `name` from this process's environment (where child
// processes would inherit it). Best effort.
void UnsetEnv(const char* name);

// Whether a file's mode bits say who may read it (POSIX); on Windows access
// rules live elsewhere and the bits always read as open to everyone.
bool ModeBitsMeanAccess();

// Hands memory that the allocator keeps free back to the system, after a
// large buffer was released (glibc keeps it otherwise). Best effort.
void ReleaseFreeMemory();

// Raises the soft limit of open files to the hard limit. Answers the soft
// limit in force afterwards (unchanged when raising failed), or nullopt
// where the system has no such limit (Windows) or will not tell it.
std::optional<std::uint64_t> RaiseFileLimit();

// Turns on TCP keep-alive with probes every `period` on a connected socket
// given by its native handle. Best effort: errors are ignored.
void SetTcpKeepAlive(std::intptr_t nativeSocket, std::chrono::seconds period);

// Starts `program` (an absolute path) with `args` as argv, detached: in a
// session of its own, standard input, output and error on the null device,
// no other descriptor of this process, this process's environment and
// folder, default signal handling. It is not waited for and leaves no
// zombie. Answers an empty text once the program runs, else why it could not
// start.
std::string StartDetached(const std::string& program, const std::vector<std::string>& args);

}  // namespace corvane::platform::os
