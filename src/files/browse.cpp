#include "files/browse.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "files/paths.h"
#include "platform/os/file_io.h"

namespace corvane::files {

namespace fs = std::filesystem;

namespace {

std::int64_t unixSeconds(fs::file_time_type t) {
  const auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::floor<std::chrono::seconds>(sys).time_since_epoch().count();
}

// One entry of a listing; false when nothing about it can be read.
bool describe(const fs::directory_entry& e, protocol::FileEntry& out) {
  std::error_code ec;
  // Asked of the file system, not of the listing's cached type: an entry
  // the folder lists but whose facts cannot be read is left out.
  const fs::file_status own = fs::symlink_status(e.path(), ec);
  if (ec) return false;
  fs::file_status st = own;
  bool followed = !fs::is_symlink(own);
  if (fs::is_symlink(own)) {
    // The target's facts when it can be read, else the link's own.
    std::error_code tec;
    const fs::file_status target = fs::status(e.path(), tec);
    if (!tec && target.type() != fs::file_type::not_found) {
      st = target;
      followed = true;
    }
  }
  out.name = utf8Of(e.path().filename());
  out.dir = fs::is_directory(st);
  out.hidden = out.name.starts_with('.');
  out.size = 0;
  if (followed && fs::is_regular_file(st)) {
    const std::uintmax_t n = fs::file_size(e.path(), ec);
    if (!ec) out.size = static_cast<std::int64_t>(n);
  }
  out.mod_time = 0;
  if (followed) {
    const auto t = fs::last_write_time(e.path(), ec);
    if (!ec) out.mod_time = unixSeconds(t);
  }
  return true;
}

}  // namespace

protocol::FileList listFiles(std::string_view path, std::string_view home) {
  protocol::FileList out;
  out.path = expandHome(path, home);
  out.home = std::string(home);
  if (std::string parent = parentPath(out.path); parent != out.path) out.parent = std::move(parent);

  std::error_code ec;
  fs::directory_iterator it(pathFromUtf8(out.path), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    protocol::FileEntry e;
    if (describe(*it, e)) out.entries.push_back(std::move(e));
  }
  if (ec) out.error = fileError(ec);

  // Lower-cased once per entry rather than once per comparison.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(out.entries.size());
  for (std::size_t i = 0; i < out.entries.size(); ++i) {
    keys.emplace_back(lowerForOrder(out.entries[i].name), i);
  }
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    const bool da = out.entries[a.second].dir, db = out.entries[b.second].dir;
    if (da != db) return da;
    return a.first < b.first;
  });
  std::vector<protocol::FileEntry> sorted;
  sorted.reserve(keys.size());
  for (const auto& k : keys) sorted.push_back(std::move(out.entries[k.second]));
  out.entries = std::move(sorted);
  return out;
}

protocol::FileReadResult readFile(std::string_view path, std::int64_t offset, std::int64_t length,
                                  std::string_view home) {
  protocol::FileReadResult out;
  out.path = expandHome(path, home);
  out.offset = offset;

  platform::os::ReadFile f;
  if (auto ec = f.Open(pathFromUtf8(out.path)); ec) {
    out.error = fileError(ec);
    return out;
  }
  platform::os::ReadFile::Info info;
  // Only ordinary files are read: a device or a pipe could hold the read
  // (and a pool thread) for as long as its other end likes.
  if (auto ec = f.Stat(info); ec || !info.regular || offset < 0) {
    out.error = kNotAFileText;
    return out;
  }
  out.size = info.size;

  std::int64_t want = length >= 1 && length <= kMaxReadPiece ? length : kMaxReadPiece;
  // Nothing lies past the end; a file growing meanwhile shows in the next read.
  if (offset > info.size) want = 0;
  protocol::Bytes data(static_cast<std::size_t>(want));
  std::size_t got = 0;
  if (auto ec = f.ReadAt(offset, data.data(), data.size(), got); ec) {
    out.error = fileError(ec);
    return out;
  }
  data.resize(got);
  out.eof = offset >= info.size || info.size - offset <= static_cast<std::int64_t>(got);
  out.data = std::move(data);
  return out;
}

}  // namespace corvane::files
