#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/os/file_io.h"

namespace corvane::platform::os {

namespace fs = std::filesystem;

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

}  // namespace

ReadFile::~ReadFile() {
  if (h_ != -1) ::close(static_cast<int>(h_));
}

std::error_code ReadFile::Open(const fs::path& p) {
  // O_NONBLOCK: a FIFO without a writer would hold the open forever; it only
  // affects pipes and devices, which Stat reports as not regular.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return lastError();
  h_ = fd;
  return {};
}

std::error_code ReadFile::Stat(Info& out) const {
  struct stat st {};
  if (::fstat(static_cast<int>(h_), &st) != 0) return lastError();
  out.regular = S_ISREG(st.st_mode);
  out.dir = S_ISDIR(st.st_mode);
  out.size = static_cast<std::int64_t>(st.st_size);
  return {};
}

std::error_code ReadFile::ReadAt(std::int64_t offset, void* buf, std::size_t n,
                                 std::size_t& got) const {
  got = 0;
  auto* p = static_cast<char*>(buf);
  while (got < n) {
    ssize_t r = ::pread(static_cast<int>(h_), p + got, n - got, static_cast<off_t>(offset) + got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return {};
}

NewFile::~NewFile() {
  if (h_ != -1) ::close(static_cast<int>(h_));
}

std::error_code NewFile::Create(const fs::path& p) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return lastError();
  h_ = fd;
  return {};
}

std::error_code NewFile::Write(const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(static_cast<int>(h_), p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

std::error_code NewFile::Close() {
  if (h_ == -1) return {};
  int fd = static_cast<int>(h_);
  h_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return lastError();
  return {};
}

std::error_code RenameNoReplace(const fs::path& from, const fs::path& to) {
#if defined(__linux__)
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return lastError();
#endif
  // A file system without the no-replace rename: a new hard link fails when
  // the name is taken; the old name goes once the new one holds the file.
  if (::link(from.c_str(), to.c_str()) != 0) return lastError();
  ::unlink(from.c_str());
  return {};
}

fs::path PathFromEnv(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] == '\0') return {};
  return v;
}

fs::path HomeDir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] != '\0') return h;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return found->pw_dir;
  }
  return {};
}

fs::path DefaultDownloadDir(const fs::path& home) {
  if (home.empty()) return {};
  fs::path config = home / ".config";
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && x[0] == '/') config = x;
  std::ifstream in(config / "user-dirs.dirs", std::ios::binary);
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    std::string dir = ParseUserDirsDownload(text.str(), home.native());
    if (!dir.empty()) return dir;
  }
  return home / "Downloads";
}

}  // namespace corvane::platform::os
