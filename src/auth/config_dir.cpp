/*
 * Picks the default configuration directory and brings a given one into being with access for its
 * owner alone. PrepareConfigDir leaves the mode of an existing directory as it is and at most logs
 * a warning. Missing levels are created from the outermost inwards, each with its mode corrected
 * before the next is made inside it.
 */
#include <cstdlib>
#include <system_error>
#include <vector>

#include "auth/store.h"
#include "platform/os/os.h"
#include "util/log.h"

namespace corvane::auth {
namespace fs = std::filesystem;

fs::path DefaultConfigDir() { return platform::os::UserConfigDir("corvane"); }

namespace {

void warnIfShared(const fs::path& dir, fs::perms mode) {
  constexpr auto kOthers = fs::perms::group_all | fs::perms::others_all;
  // Where mode bits say nothing about access, a warning would be baseless.
  if (!platform::os::ModeBitsMeanAccess() || (mode & kOthers) == fs::perms::none) return;
  util::Logf(
      "[corvaned] configuration directory {} is open to other users (mode {:03o}); "
      "it holds this computer's keys, consider chmod 700",
      dir.string(), static_cast<unsigned>(mode & fs::perms::mask));
}

}  // namespace

Result<> PrepareConfigDir(const fs::path& dir) {
  std::error_code ec;
  auto st = fs::status(dir, ec);
  if (fs::is_directory(st)) {
    warnIfShared(dir, st.permissions());
    return {};
  }
  if (fs::exists(st)) return Fail("mkdir " + dir.string() + ": not a directory");
  std::vector<fs::path> missing;  // the directory first, then its missing parents
  // For a/b/c with only a present this collects a/b/c, then a/b; the reverse walk below creates
  // a/b first.
  for (fs::path p = dir; !p.empty() && !fs::exists(fs::status(p, ec)); p = p.parent_path()) {
    missing.push_back(p);
    // A root is its own parent, so a missing one would keep the loop running forever.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!fs::create_directory(*it, ec)) {
      if (ec) return Fail("mkdir " + it->string() + ": " + ec.message());
      continue;  // made meanwhile by someone else: theirs, left as it is
    }
    // The umask may have taken owner rights away or left others some.
    if ((fs::status(*it, ec).permissions() & fs::perms::mask) == fs::perms::owner_all) continue;
    fs::permissions(*it, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return Fail("chmod " + it->string() + ": " + ec.message());
  }
  return {};
}

}  // namespace corvane::auth
