// Paths as clients name them: the home folder for "", "~" and "~/...",
// lexical cleaning with each system's separators, parents, the texts of
// file errors, and the download folder of user-dirs.dirs.
#include "files/paths.h"

#include <gtest/gtest.h>

#include "platform/os/file_io.h"

namespace corvane::files {
namespace {

// Both expected texts belong to one input: clean is the cleaned form of in, and parent is the
// parent of that cleaned form, not of in itself.
struct PathCase {
  std::string in;
  bool windows;
  std::string clean;
  std::string parent;
};

class CleanTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(CleanTest, CleansAndFindsTheParent) {
  const PathCase& c = GetParam();
  EXPECT_EQ(cleanPath(c.in, c.windows), c.clean) << c.in;
  // parentPath gets text that cleanPath has already processed, so these rows say nothing about
  // parents of raw input with doubled separators or dots.
  EXPECT_EQ(parentPath(cleanPath(c.in, c.windows), c.windows), c.parent) << c.in;
}

// A ".." removes the element before it. In "a/../../b" the first one cancels "a" and the second
// has nothing left to cancel, so it stays and gives "../b"; in "/../etc" it is dropped because
// nothing lies above the root. A root is its own parent, and an empty path becomes ".". On Windows
// "D:" without a separator means the current folder of that drive, hence "D:." rather than "D:\".
// The share root keeps its trailing separator when it is the parent.
INSTANTIATE_TEST_SUITE_P(
    Paths, CleanTest,
    ::testing::Values(PathCase{"/", false, "/", "/"}, PathCase{"", false, ".", "."},
                      PathCase{"/home//u/./docs/", false, "/home/u/docs", "/home/u"},
                      PathCase{"/a/b/../../..", false, "/", "/"},
                      PathCase{"/../etc", false, "/etc", "/"},
                      PathCase{"a/../../b", false, "../b", ".."},
                      PathCase{"a/b/..", false, "a", "."}, PathCase{"./x", false, "x", "."},
                      PathCase{"a\\b", false, "a\\b", "."},  // a backslash is a name character here
                      PathCase{"C:/Users//me/", true, "C:\\Users\\me", "C:\\Users"},
                      PathCase{"C:\\", true, "C:\\", "C:\\"},
                      PathCase{"C:\\a\\..\\..", true, "C:\\", "C:\\"},
                      PathCase{"D:", true, "D:.", "D:."},
                      PathCase{"\\\\srv\\share\\x", true, "\\\\srv\\share\\x", "\\\\srv\\share\\"},
                      PathCase{"a/b\\c", true, "a\\b\\c", "a\\b"}));

struct HomeCase {
  std::string in;
  bool windows;
  std::string want;
};

class ExpandHomeTest : public ::testing::TestWithParam<HomeCase> {};

TEST_P(ExpandHomeTest, Expands) {
  const HomeCase& c = GetParam();
  // The home folder has to match the separator style under test, because the expanded text is
  // compared whole.
  const std::string home = c.windows ? "C:\\Users\\me" : "/home/me";
  EXPECT_EQ(expandHome(c.in, home, c.windows), c.want) << c.in;
}

// Expansion comes before cleaning: "~/a/../../.." turns into "/home/me/a/../../..", whose three
// ".." cancel a, me and home and leave "/". The tilde counts only when alone or followed by a
// forward slash, so "~other" stays as it is, and so does "~\Documents" even on Windows.
INSTANTIATE_TEST_SUITE_P(
    Paths, ExpandHomeTest,
    ::testing::Values(HomeCase{"", false, "/home/me"}, HomeCase{"~", false, "/home/me"},
                      HomeCase{"~/Documents", false, "/home/me/Documents"},
                      HomeCase{"~/a/../../..", false, "/"}, HomeCase{"~other", false, "~other"},
                      HomeCase{"~\\x", false, "~\\x"}, HomeCase{"/tmp/../etc/", false, "/etc"},
                      HomeCase{"rel/./x", false, "rel/x"},
                      HomeCase{"~/Documents", true, "C:\\Users\\me\\Documents"},
                      HomeCase{"~\\Documents", true, "~\\Documents"},
                      HomeCase{"C:/x/", true, "C:\\x"}));

TEST(FileErrorTest, NamesMissingAndRefusedFilesAndQuotesTheRest) {
  EXPECT_EQ(fileError(std::make_error_code(std::errc::no_such_file_or_directory)),
            "找不到这个文件或文件夹");
  EXPECT_EQ(
      fileError(std::make_error_code(std::errc::permission_denied)),
      "没有权限打开（可在电脑的「系统设置 › 隐私与安全性 › 完全磁盘访问权限」里允许 Corvane）");
  // POSIX has two separate codes for a refusal, and handling permission_denied would not cover
  // this one.
  EXPECT_EQ(fileError(std::make_error_code(std::errc::operation_not_permitted)), kNoPermissionText);
  // A code without a text of its own falls through to the system's message. Comparing with
  // message() keeps the test independent of how each platform words it.
  const auto loop = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(fileError(loop), loop.message());
}

TEST(TextTest, InvalidUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(validUtf8("caf\xc3\xa9"), "caf\xc3\xa9");
  // The literals are split because b is a hex digit: "\xffb" would be read as one oversized escape
  // instead of the byte 0xff followed by b.
  EXPECT_EQ(validUtf8("a\xff"
                      "b"),
            "a\xef\xbf\xbd"
            "b");
  // The replacement is made per byte, not per broken sequence: the three bytes of the surrogate
  // give three replacement characters, and the two of the over-long slash give two.
  EXPECT_EQ(validUtf8("\xc3"), "\xef\xbf\xbd");                                  // cut short
  EXPECT_EQ(validUtf8("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");  // a surrogate
  EXPECT_EQ(validUtf8("\xc0\xaf"), "\xef\xbf\xbd\xef\xbf\xbd");                  // over-long "/"
}

TEST(TextTest, LowersForOrdering) {
  EXPECT_EQ(lowerForOrder("ABC.txt"), "abc.txt");
  EXPECT_EQ(lowerForOrder("\xc3\x89t\xc3\xa9"), "\xc3\xa9t\xc3\xa9");  // Été
  EXPECT_EQ(lowerForOrder("\xd0\x96"), "\xd0\xb6");                    // Ж
  // U+00D7 sits among the Latin-1 capitals, where adding 0x20 gives the lower case. Doing that
  // here would wrongly produce the division sign U+00F7.
  EXPECT_EQ(lowerForOrder("\xc3\x97"), "\xc3\x97");                    // × has no lower case
  // A byte that is not UTF-8 passes through unchanged, unlike in validUtf8, while the letters
  // around it are still lowered.
  EXPECT_EQ(lowerForOrder("A\xff"), "a\xff");
}

TEST(TextTest, HostPathsRoundTrip) {
  // The last sample lies outside the basic plane, so it needs a surrogate pair wherever host paths
  // are UTF-16.
  for (std::string s : {"plain", "/home/u/\xe6\x96\x87\xe4\xbb\xb6", "\xf0\x9f\x93\xb7.jpg"}) {
    EXPECT_EQ(utf8Of(pathFromUtf8(s)), s);
  }
}

struct UserDirsCase {
  std::string name;
  std::string text;
  std::string want;
};

class UserDirsTest : public ::testing::TestWithParam<UserDirsCase> {};

TEST_P(UserDirsTest, FindsTheDownloadFolder) {
  EXPECT_EQ(platform::os::ParseUserDirsDownload(GetParam().text, "/home/me"), GetParam().want);
}

// An empty result means that no download folder was found. The value must be quoted and must begin
// with "$HOME" or a slash, and a backslash escape inside the quotes is undone. The key has to
// match in full, so XDG_DOWNLOAD_DIRS does not count, and when a key is repeated the later line
// replaces the earlier one.
INSTANTIATE_TEST_SUITE_P(
    Files, UserDirsTest,
    ::testing::Values(
        UserDirsCase{"home_relative",
                     "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                     "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
                     "/home/me/Téléchargements"},
        UserDirsCase{"absolute", "XDG_DOWNLOAD_DIR=\"/data/dl\"", "/data/dl"},
        UserDirsCase{"home_itself", "XDG_DOWNLOAD_DIR=\"$HOME\"\n", "/home/me"},
        UserDirsCase{"comment_ignored", "# XDG_DOWNLOAD_DIR=\"/no\"\n", ""},
        UserDirsCase{"relative_refused", "XDG_DOWNLOAD_DIR=\"Downloads\"\n", ""},
        UserDirsCase{"unquoted_refused", "XDG_DOWNLOAD_DIR=$HOME/dl\n", ""},
        UserDirsCase{"escaped_quote", "XDG_DOWNLOAD_DIR=\"$HOME/a\\\"b\"\n", "/home/me/a\"b"},
        UserDirsCase{"last_wins",
                     "XDG_DOWNLOAD_DIR=\"$HOME/one\"\nXDG_DOWNLOAD_DIR=\"$HOME/two\"\n",
                     "/home/me/two"},
        UserDirsCase{"other_key_prefix", "XDG_DOWNLOAD_DIRS=\"/x\"\n", ""},
        UserDirsCase{"absent", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace corvane::files
