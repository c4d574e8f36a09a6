// Files written whole and replaced in one step, as the Windows host does it:
// the same calls as on Linux, checked against the Windows file system.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/os.h"
#include "util/atomic_file.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

class AtomicFileWin : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("corvane-atomic-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::remove_all(dir_);
    ASSERT_TRUE(util::EnsurePrivateDir(dir_));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(AtomicFileWin, ReplacesAnExistingFileWhole) {
  const fs::path p = dir_ / "trusted_peers.json";
  for (const std::string text : {"first", "a longer second text", "3"}) {
    SCOPED_TRACE(text);
    auto w = util::WriteFileAtomic(p, text);
    ASSERT_TRUE(w) << w.error().text;
    auto r = util::ReadFile(p);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, text);
  }
  // Only the file itself is left: the temporary one went with the rename.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(AtomicFileWin, NamesOutsideTheCodePageWork) {
  const fs::path p = dir_ / fs::path(u8"配置-ü.json");
  ASSERT_TRUE(util::WriteFileAtomic(p, "x"));
  ASSERT_TRUE(util::WriteFileAtomic(p, "yz"));
  auto r = util::ReadFile(p);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, "yz");
}

TEST_F(AtomicFileWin, WritersTakingTurnsFromManyThreadsAllLand) {
  const fs::path p = dir_ / "pins.json";
  std::mutex mu;
  std::vector<std::thread> threads;
  std::vector<std::string> failures;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        std::lock_guard lock(mu);
        const std::string text = std::to_string(t) + ":" + std::to_string(i);
        auto w = util::WriteFileAtomic(p, text);
        if (!w) {
          failures.push_back(w.error().text);
          continue;
        }
        auto r = util::ReadFile(p);
        if (!r || *r != text) failures.push_back("read back " + (r ? *r : r.error().text));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures.front();
}

TEST_F(AtomicFileWin, MoveFileReplacingAnswersWhyItFailed) {
  const fs::path from = dir_ / "missing.tmp";
  auto ec = platform::os::MoveFileReplacing(from, dir_ / "target");
  EXPECT_TRUE(ec);
  EXPECT_FALSE(fs::exists(dir_ / "target"));
}

TEST(UserConfigDirWin, IsTheApplicationsFolderInAppData) {
  const wchar_t* appData = _wgetenv(L"AppData");
  ASSERT_NE(appData, nullptr);
  EXPECT_EQ(platform::os::UserConfigDir("corvane"), fs::path(appData) / "corvane");
}

}  // namespace
}  // namespace corvane
