#include "util/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/os/os.h"

namespace fs = std::filesystem;

namespace corvane::util {

Result<> WriteFileAtomic(const fs::path& path, std::string_view data, std::string_view tmpSuffix) {
  fs::path tmp = path;
  tmp += std::string(tmpSuffix);
  std::FILE* f = platform::os::OpenStdFile(tmp, "wb");
  if (!f) return Fail("open " + tmp.string() + ": " + std::strerror(errno));
  std::error_code ec;
  fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                  ec);
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = std::fflush(f) == 0 && ok;
  ok = platform::os::SyncFile(f) && ok;
  int err = errno;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    fs::remove(tmp, ec);
    return Fail("write " + tmp.string() + ": " + std::strerror(err));
  }
  ec = platform::os::MoveFileReplacing(tmp, path);
  if (ec) {
    fs::remove(tmp, ec);
    return Fail("rename " + tmp.string() + ": " + ec.message());
  }
  return {};
}

Result<std::string> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("open " + path.string() + ": " + std::strerror(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return Fail("read " + path.string() + ": I/O error");
  return ss.str();
}

Result<> EnsurePrivateDir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail("mkdir " + dir.string() + ": " + ec.message());
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return Fail("chmod " + dir.string() + ": " + ec.message());
  return {};
}

}  // namespace corvane::util
