#include "corvaned/fixed_pin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::corvaned {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

struct PinCase {
  std::string name;
  friend void PrintTo(const PinCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> args;    // "@FILE" stands for the path of the pin file
  std::optional<std::string> file;  // the pin file's content; no file when absent
  std::optional<std::string> env;   // $CORVANE_PIN
  std::string want;                 // the code, when no error
  std::string error;                // a part of the error text, when one is wanted
};

class FixedPin : public ::testing::TestWithParam<PinCase> {
 protected:
  fs::path dir_ =
      fs::temp_directory_path() / ("corvane-pin-" + std::to_string(std::random_device{}()));
  void SetUp() override { fs::create_directories(dir_); }
  void TearDown() override { fs::remove_all(dir_); }
};

TEST_P(FixedPin, FirstPresentSourceWins) {
  const PinCase& c = GetParam();
  const fs::path file = dir_ / "code";
  if (c.file) std::ofstream(file, std::ios::binary) << *c.file;
  std::vector<std::string> args = c.args;
  for (std::string& a : args) {
    if (auto at = a.find("@FILE"); at != std::string::npos) a.replace(at, 5, file.string());
  }
  std::ostringstream diag;
  ParsedFlags f = ParseFlags(args, diag);
  ASSERT_EQ(f.outcome, ParseOutcome::kRun) << diag.str();
  auto got = ResolveFixedPin(f.options, c.env);
  if (c.error.empty()) {
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, c.want);
  } else {
    ASSERT_FALSE(got) << *got;
    EXPECT_THAT(got.error().text, HasSubstr(c.error));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, FixedPin,
    ::testing::Values(
        PinCase{.name = "NoneAnywhere", .args = {}, .want = ""},
        PinCase{.name = "EnvironmentAlone", .args = {}, .env = "ENV-CODE", .want = "ENV-CODE"},
        PinCase{.name = "FlagBeatsFileAndEnvironment",
                .args = {"-pin", "FLAG", "-pin-file", "@FILE"},
                .file = "FILE\n",
                .env = "ENV",
                .want = "FLAG"},
        PinCase{
            .name = "ExplicitlyEmptyFlagMeansNoCode", .args = {"-pin="}, .env = "ENV", .want = ""},
        PinCase{.name = "FlagWinsOverAMissingFile",
                .args = {"-pin-file", "@FILE", "-pin", "FLAG"},
                .want = "FLAG"},
        PinCase{.name = "FileTrimmedBeatsEnvironment",
                .args = {"-pin-file", "@FILE"},
                .file = "\xC2\xA0 AB2C-3D4E \r\n\t",
                .env = "ENV",
                .want = "AB2C-3D4E"},
        PinCase{.name = "FileInnerSpaceKept",
                .args = {"-pin-file=@FILE"},
                .file = "AB CD\n",
                .want = "AB CD"},
        PinCase{.name = "MissingFileIsAnError",
                .args = {"-pin-file", "@FILE"},
                .env = "ENV",
                .error = "-pin-file: open "},
        PinCase{.name = "BlankFileIsAnError",
                .args = {"-pin-file", "@FILE"},
                .file = " \n\n",
                .env = "ENV",
                .error = "holds no pairing code"},
        PinCase{.name = "EmptyPathIsAnError",
                .args = {"-pin-file="},
                .env = "ENV",
                .error = "-pin-file: open "}),
    [](const auto& info) { return info.param.name; });

TEST(TakeEnv, AnswersTheValueOnceAndUnsetsIt) {
  const char* kName = "CORVANE_PIN_TAKE_TEST";
  ASSERT_EQ(setenv(kName, "AB2C-3D4E", 1), 0);
  EXPECT_EQ(TakeEnv(kName), "AB2C-3D4E");
  EXPECT_EQ(std::getenv(kName), nullptr);  // a child started now would not see it
  EXPECT_EQ(TakeEnv(kName), std::nullopt);
  ASSERT_EQ(setenv(kName, "", 1), 0);
  EXPECT_EQ(TakeEnv(kName), "");  // set but empty is still taken
  EXPECT_EQ(std::getenv(kName), nullptr);
}

}  // namespace
}  // namespace corvane::corvaned
