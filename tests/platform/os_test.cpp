// The operating-system facts, checked against the system they run on.
#include "platform/os/os.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace corvane::platform::os {
namespace {

TEST(OS, NamesAreFromTheKnownSets) {
  const std::set<std::string> oses{"linux", "windows", "darwin"};
  const std::set<std::string> arches{"amd64", "arm64", "386", "arm"};
  EXPECT_TRUE(oses.contains(OSName())) << OSName();
  EXPECT_TRUE(arches.contains(ArchName())) << ArchName();
}

TEST(OS, LocalTimeAgreesWithTheCLibrary) {
  for (std::time_t t : {std::time_t{0}, std::time_t{951782400}, std::time_t{1700000000}}) {
    SCOPED_TRACE(t);
    std::tm got{};
    ASSERT_TRUE(LocalTime(t, got));
    std::tm want = *std::localtime(&t);  // single-threaded test: the static buffer is ours
    EXPECT_EQ(got.tm_year, want.tm_year);
    EXPECT_EQ(got.tm_mon, want.tm_mon);
    EXPECT_EQ(got.tm_mday, want.tm_mday);
    EXPECT_EQ(got.tm_hour, want.tm_hour);
    EXPECT_EQ(got.tm_min, want.tm_min);
    EXPECT_EQ(got.tm_sec, want.tm_sec);
  }
}

TEST(OS, SyncFileKeepsWhatWasWritten) {
  auto path =
      std::filesystem::temp_directory_path() /
      ("corvane-os-sync-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite("kept", 1, 4, f), 4u);
  ASSERT_EQ(std::fflush(f), 0);
  EXPECT_TRUE(SyncFile(f));
  ASSERT_EQ(std::fclose(f), 0);
  std::ifstream in(path, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "kept");
  in.close();
  std::filesystem::remove(path);
}

TEST(OS, UserConfigDirEndsInTheApplicationsFolder) {
  auto dir = UserConfigDir("corvane-test");
  const std::string name = dir.filename().string();
  EXPECT_TRUE(name == "corvane-test" || name == ".corvane-test") << dir;
}

}  // namespace
}  // namespace corvane::platform::os
