// The configuration directory: what the store creates, and that it never
// changes a directory it finds.
#include <gtest/gtest.h>

#include <optional>

#include "auth/auth_fixture.h"
#include "auth/store.h"

#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace corvane::auth {
namespace {

namespace fs = std::filesystem;
using testing::Device;
using testing::modeOf;
using testing::TempDir;

#ifndef _WIN32
TEST(ConfigDir, OnlyTheFoldersTheStoreMakesGetOwnerOnlyRights) {
  struct Case {
    std::string name;
    std::optional<fs::perms> existing;  // the directory's mode before the open; none: missing
    fs::perms want;                     // after the open
    bool warns;
  };
  const fs::perms kPrivate = fs::perms::owner_all;
  const fs::perms kShared = kPrivate | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec;
  const Case cases[] = {
      {"made, with its parent", std::nullopt, kPrivate, false},
      {"open to others: kept, with a warning", kShared, kShared, true},
      {"read-only to its owner: kept", fs::perms::owner_read | fs::perms::owner_exec,
       fs::perms::owner_read | fs::perms::owner_exec, false},
      // Rewriting the rights to 0700 would clear the sticky bit.
      {"private already: not touched", kPrivate | fs::perms::sticky_bit,
       kPrivate | fs::perms::sticky_bit, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path parent = tmp.path() / "config";
    const fs::path dir = parent / "corvane";
    Device peer(1);
    if (c.existing) {
      // A directory with an identity and a peer, as a first run leaves it.
      auto first = LoadOrCreateStore(dir, "");
      ASSERT_TRUE(first) << first.error().text;
      ASSERT_TRUE((*first)->TrustApproved(peer.id, "phone", peer.publicKey));
      fs::permissions(dir, *c.existing, fs::perm_options::replace);
    }
    const fs::perms parentBefore = modeOf(tmp.path());

    ::testing::internal::CaptureStderr();
    auto s = LoadOrCreateStore(dir, "");
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(s) << s.error().text;
    EXPECT_EQ(modeOf(dir), c.want);
    EXPECT_EQ(modeOf(tmp.path()), parentBefore);
    if (c.existing) {
      EXPECT_TRUE((*s)->IsPairedPeer(peer.id, peer.publicKey));
    } else {
      EXPECT_EQ(modeOf(parent), kPrivate);
    }
    EXPECT_EQ(log.find(dir.string()) != std::string::npos, c.warns) << log;
    fs::permissions(dir, kPrivate, fs::perm_options::replace);  // so that it can be removed
  }
}

TEST(ConfigDir, APathThatIsAFileIsNoDirectory) {
  TempDir tmp;
  ASSERT_TRUE(util::WriteFileAtomic(tmp.path() / "corvane", "x"));
  EXPECT_FALSE(LoadOrCreateStore(tmp.path() / "corvane", "").has_value());
}
#endif

#ifdef __linux__
// A truly read-only file system: the directory is bind-mounted read-only in a
// private mount namespace of a child process (root is not stopped by mode
// bits). Skipped where the test may not mount.
TEST(ConfigDir, AnExistingDirectoryOnAReadOnlyFileSystemServesItsPeers) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "corvane";
  Device peer(1), stranger(2);
  {
    auto first = LoadOrCreateStore(dir, "");
    ASSERT_TRUE(first) << first.error().text;
    ASSERT_TRUE((*first)->TrustApproved(peer.id, "phone", peer.publicKey));
  }
  enum : int { kOK = 0, kNoMount = 2, kOpenFailed, kPeerMissing, kSaveSucceeded, kNotInMemory };
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const char* d = dir.c_str();
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(d, d, nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, d, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      ::_exit(kNoMount);
    }
    auto s = LoadOrCreateStore(dir, "");
    if (!s) ::_exit(kOpenFailed);
    if (!(*s)->IsPairedPeer(peer.id, peer.publicKey)) ::_exit(kPeerMissing);
    // A save fails as a save; the new peer stays trusted for this run.
    if ((*s)->TrustApproved(stranger.id, "laptop", stranger.publicKey)) ::_exit(kSaveSucceeded);
    if (!(*s)->IsPairedPeer(stranger.id, stranger.publicKey)) ::_exit(kNotInMemory);
    ::_exit(kOK);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoMount) GTEST_SKIP() << "no private read-only mount here";
  EXPECT_EQ(WEXITSTATUS(status), kOK);
}
#endif

}  // namespace
}  // namespace corvane::auth
