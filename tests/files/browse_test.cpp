// Listing folders and reading files through the family, as a client sees
// it: the answers' records, their order, symbolic links, hidden and badly
// named files, folders and files this user may not read, and reads at
// every kind of offset and length.
//
// The suite runs as root in CI, and root reads everything: the unreadable
// cases run in a child process that first becomes the user "nobody"
// (uid 65534); run as another user, they run in place.
#include "files/browse.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "files/paths.h"
#include "files_fixture.h"

namespace corvane::files::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;

// Runs `fn` as a user that owns none of the test's files; answers its text.
template <class F>
std::string AsOtherUser(F fn) {
  if (::geteuid() != 0) return fn();
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string out = (::setgid(65534) == 0 && ::setuid(65534) == 0) ? fn() : "setuid failed";
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

class BrowseTest : public FilesTest {
 protected:
  protocol::FileList List(const std::string& path) {
    const std::size_t from = session_->sent().size();
    Send(protocol::msg::kFileList, "l1", protocol::FileListRequest{path});
    EXPECT_EQ(session_->sentSince(from).at(0).requestId, "l1");
    return Answer<protocol::FileList>(from, "file_list_result");
  }
  protocol::FileReadResult Read(const std::string& path, std::int64_t offset, std::int64_t length) {
    const std::size_t from = session_->sent().size();
    Send(protocol::msg::kFileRead, "r1", protocol::FileReadRequest{path, offset, length});
    EXPECT_EQ(session_->sentSince(from).at(0).requestId, "r1");
    return Answer<protocol::FileReadResult>(from, "file_read_result");
  }
  std::vector<std::string> EntryNames(const protocol::FileList& l) {
    std::vector<std::string> out;
    for (const auto& e : l.entries) out.push_back(e.name);
    return out;
  }
};

TEST_F(BrowseTest, HomeStandsInForEmptyAndTilde) {
  WriteBytes(home_ / "note.txt", "hi");
  for (std::string p : {"", "~", "~/"}) {
    const auto l = List(p);
    EXPECT_EQ(l.path, home_.string()) << p;
    EXPECT_EQ(l.home, home_.string());
    EXPECT_EQ(l.parent, home_.parent_path().string());
    EXPECT_EQ(EntryNames(l), (std::vector<std::string>{"note.txt"})) << p;
    EXPECT_EQ(l.error, "");
  }
}

TEST_F(BrowseTest, FoldersFirstThenNamesWithoutRegardToCase) {
  fs::create_directories(home_ / "d" / "B");
  fs::create_directories(home_ / "d" / "a-dir");
  for (auto n : {"b.txt", "A.txt", "a", ".env", "Zeta", "\xc3\x89t\xc3\xa9"}) {
    WriteBytes(home_ / "d" / n, "12345");
  }
  const auto l = List("~/d");
  EXPECT_EQ(l.path, (home_ / "d").string());
  EXPECT_EQ(EntryNames(l), (std::vector<std::string>{"a-dir", "B", ".env", "a", "A.txt", "b.txt",
                                                     "Zeta", "\xc3\x89t\xc3\xa9"}));
  for (const auto& e : l.entries) {
    EXPECT_EQ(e.dir, e.name == "B" || e.name == "a-dir") << e.name;
    EXPECT_EQ(e.hidden, e.name == ".env") << e.name;
    if (!e.dir) {
      EXPECT_EQ(e.size, 5) << e.name;
    }
    EXPECT_GT(e.mod_time, 1'600'000'000) << e.name;
  }
}

TEST_F(BrowseTest, ModTimeIsTheFilesLastChangeInUnixSeconds) {
  WriteBytes(home_ / "old.txt", "x");
  const auto when = std::chrono::file_clock::from_sys(
      std::chrono::sys_seconds(std::chrono::seconds(1'500'000'123)));
  fs::last_write_time(home_ / "old.txt", when);
  const auto l = List("~");
  ASSERT_EQ(l.entries.size(), 1u);
  EXPECT_EQ(l.entries[0].mod_time, 1'500'000'123);
}

TEST_F(BrowseTest, SymbolicLinksShowTheirTargetWhenItCanBeRead) {
  fs::create_directories(home_ / "real-dir");
  WriteBytes(home_ / "real.txt", "0123456789");
  fs::create_directory_symlink(home_ / "real-dir", home_ / "link-dir");
  fs::create_symlink(home_ / "real.txt", home_ / "link.txt");
  fs::create_symlink(home_ / "missing", home_ / "dangling");
  fs::create_symlink(home_ / "loop-b", home_ / "loop-a");
  fs::create_symlink(home_ / "loop-a", home_ / "loop-b");
  const auto l = List("~");
  EXPECT_EQ(EntryNames(l), (std::vector<std::string>{"link-dir", "real-dir", "dangling", "link.txt",
                                                     "loop-a", "loop-b", "real.txt"}));
  for (const auto& e : l.entries) {
    if (e.name == "link.txt") {
      EXPECT_EQ(e.size, 10);
      EXPECT_FALSE(e.dir);
    }
    if (e.name == "link-dir") {
      EXPECT_TRUE(e.dir);
    }
    if (e.name == "dangling" || e.name.starts_with("loop")) {
      EXPECT_FALSE(e.dir) << e.name;
    }
  }
  // A loop of links is not a folder one can list: the error's own text.
  const auto loop = List("~/loop-a");
  EXPECT_EQ(loop.error, std::make_error_code(std::errc::too_many_symbolic_link_levels).message());
  EXPECT_TRUE(loop.entries.empty());
  EXPECT_EQ(loop.path, (home_ / "loop-a").string());
}

TEST_F(BrowseTest, ANameThatIsNotUtf8IsStillListed) {
  WriteBytes(home_ / "bad\xff name", "x");
  WriteBytes(home_ / "good", "y");
  const auto l = List("~");
  ASSERT_EQ(l.entries.size(), 2u);
  EXPECT_EQ(l.entries[0].name, "bad\xef\xbf\xbd name");  // read back through the wire's rule
  EXPECT_EQ(l.entries[1].name, "good");
}

TEST_F(BrowseTest, MissingFoldersAndFilesAreNamedSo) {
  const auto l = List("/no/such/folder");
  EXPECT_EQ(l.error, kNotFoundText);
  EXPECT_EQ(l.path, "/no/such/folder");
  EXPECT_EQ(l.parent, "/no/such");
  EXPECT_EQ(l.home, home_.string());
  EXPECT_TRUE(l.entries.empty());
  // Even an empty list of entries is a list on the wire.
  EXPECT_THAT(session_->sent().back().payload, ::testing::HasSubstr("\"entries\":[]"));

  const auto r = Read("~/nothing.bin", 0, 10);
  EXPECT_EQ(r.error, kNotFoundText);
  EXPECT_EQ(r.size, 0);
  EXPECT_FALSE(r.data.has_value());
}

TEST_F(BrowseTest, TheRootHasNoParent) {
  const auto l = List("/");
  EXPECT_EQ(l.path, "/");
  EXPECT_EQ(l.parent, "");
  EXPECT_THAT(session_->sent().back().payload, ::testing::Not(::testing::HasSubstr("parent")));
  EXPECT_FALSE(l.entries.empty());
}

TEST_F(BrowseTest, ListingAFileFails) {
  WriteBytes(home_ / "plain.txt", "x");
  const auto l = List("~/plain.txt");
  EXPECT_EQ(l.error, std::make_error_code(std::errc::not_a_directory).message());
  EXPECT_TRUE(l.entries.empty());
}

TEST_F(BrowseTest, AnUndecodableListingListsHome) {
  WriteBytes(home_ / "here", "x");
  Dispatch(protocol::msg::kFileList, "bad", "{\"path\": 17}");
  auto l = Answer<protocol::FileList>(0, "file_list_result");
  EXPECT_EQ(l.path, home_.string());
  EXPECT_EQ(EntryNames(l), (std::vector<std::string>{"here"}));
  EXPECT_EQ(session_->sent()[0].requestId, "bad");
}

TEST_F(BrowseTest, UnreadableFoldersAndFilesSayPermission) {
  fs::create_directories(home_ / "locked");
  WriteBytes(home_ / "locked" / "inside", "x");
  fs::permissions(home_ / "locked", fs::perms::owner_all);
  fs::create_directories(home_ / "listonly");
  WriteBytes(home_ / "listonly" / "f", "x");
  // Others may read the names but not look at the entries.
  fs::permissions(home_ / "listonly",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  WriteBytes(home_ / "secret", "x");
  fs::permissions(home_ / "secret", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(home_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  const std::string home = home_.string();

  const std::string got = AsOtherUser([&] {
    const auto locked = listFiles(home + "/locked", home);
    const auto listOnly = listFiles(home + "/listonly", home);
    const auto secret = readFile(home + "/secret", 0, 10, home);
    return locked.error + "|" + std::to_string(locked.entries.size()) + "|" + listOnly.error + "|" +
           std::to_string(listOnly.entries.size()) + "|" + secret.error + "|" +
           std::to_string(secret.size);
  });
  fs::permissions(home_ / "listonly", fs::perms::owner_all);
  EXPECT_EQ(got, std::string(kNoPermissionText) + "|0||0|" + kNoPermissionText + "|0");
}

struct ReadCase {
  std::string name;
  std::int64_t offset;
  std::int64_t length;
  std::int64_t wantFrom;  // where the answer's bytes start in the file
  std::int64_t wantLen;   // -1: no data at all
  bool wantEof;
  std::string wantError;
};

class ReadTest : public BrowseTest, public ::testing::WithParamInterface<ReadCase> {};

// A file one byte longer than the largest piece.
constexpr std::int64_t kBig = kMaxReadPiece + 1;

TEST_P(ReadTest, ReadsOnePiece) {
  const ReadCase& c = GetParam();
  std::string content(kBig, '\0');
  for (std::int64_t i = 0; i < kBig; ++i)
    content[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  WriteBytes(home_ / "big.bin", content);
  const auto r = Read("~/big.bin", c.offset, c.length);
  EXPECT_EQ(r.path, (home_ / "big.bin").string());
  EXPECT_EQ(r.offset, c.offset);
  EXPECT_EQ(r.error, c.wantError);
  EXPECT_EQ(r.eof, c.wantEof);
  if (c.wantLen < 0) {
    EXPECT_FALSE(r.data.has_value());
    EXPECT_EQ(r.size, 0);
    return;
  }
  EXPECT_EQ(r.size, kBig);
  ASSERT_TRUE(r.data.has_value());
  ASSERT_EQ(static_cast<std::int64_t>(r.data->size()), c.wantLen);
  EXPECT_TRUE(std::equal(r.data->begin(), r.data->end(),
                         reinterpret_cast<const std::uint8_t*>(content.data()) + c.wantFrom));
}

INSTANTIATE_TEST_SUITE_P(
    Reads, ReadTest,
    ::testing::Values(
        ReadCase{"start", 0, 100, 0, 100, false, ""},
        ReadCase{"length_zero_means_the_largest", 0, 0, 0, kMaxReadPiece, false, ""},
        ReadCase{"negative_length_means_the_largest", 0, -5, 0, kMaxReadPiece, false, ""},
        ReadCase{"too_long_means_the_largest", 0, 10'000'000, 0, kMaxReadPiece, false, ""},
        ReadCase{"exactly_the_largest", 0, kMaxReadPiece, 0, kMaxReadPiece, false, ""},
        ReadCase{"one_more_than_the_largest", 0, kMaxReadPiece + 1, 0, kMaxReadPiece, false, ""},
        ReadCase{"the_last_byte", kMaxReadPiece, 0, kMaxReadPiece, 1, true, ""},
        ReadCase{"middle_to_end", 1000, 0, 1000, kBig - 1000, true, ""},
        ReadCase{"ends_exactly_at_the_end", kBig - 10, 10, kBig - 10, 10, true, ""},
        ReadCase{"at_the_size", kBig, 10, kBig, 0, true, ""},
        ReadCase{"past_the_end", kBig + 5000, 10, 0, 0, true, ""},
        ReadCase{"far_past_the_end", INT64_MAX, 0, 0, 0, true, ""},
        ReadCase{"negative_offset", -1, 10, 0, -1, false, kNotAFileText}),
    [](const auto& info) { return info.param.name; });

TEST_F(BrowseTest, OnlyOrdinaryFilesAreRead) {
  fs::create_directories(home_ / "folder");
  ASSERT_EQ(::mkfifo((home_ / "pipe").c_str(), 0600), 0);
  for (std::string p : {"~/folder", "~/pipe", "/dev/zero"}) {
    const auto r = Read(p, 0, 10);  // a pipe without a writer must not hold the read
    EXPECT_EQ(r.error, kNotAFileText) << p;
    EXPECT_EQ(r.size, 0) << p;
    EXPECT_FALSE(r.data.has_value()) << p;
  }
}

TEST_F(BrowseTest, AnEmptyFileIsAtItsEndAtOnce) {
  WriteBytes(home_ / "empty", "");
  const auto r = Read("~/empty", 0, 0);
  EXPECT_EQ(r.error, "");
  EXPECT_TRUE(r.eof);
  ASSERT_TRUE(r.data.has_value());
  EXPECT_TRUE(r.data->empty());
  EXPECT_THAT(session_->sent().back().payload, ::testing::HasSubstr("\"data\":\"\""));
}

TEST_F(BrowseTest, ManyRequestsAtOnceAreAllAnsweredWithTheirIds) {
  WriteBytes(home_ / "f", "0123456789");
  constexpr int kRequests = 3 * static_cast<int>(kRequestsAhead) + 1;
  std::vector<std::shared_ptr<protocol::Envelope>> envs;
  for (int i = 0; i < kRequests; ++i) {
    const bool list = i % 2 == 0;
    envs.push_back(std::make_shared<protocol::Envelope>(protocol::Envelope{
        list ? "file_list" : "file_read", "q" + std::to_string(i),
        protocol::RawJson{list ? protocol::ToJson(protocol::FileListRequest{"~"})
                               : protocol::ToJson(protocol::FileReadRequest{"~/f", i % 10, 1})}}));
  }
  // All handed over before any runs, as a reader that reads faster than the
  // pool answers.
  for (auto& env : envs) {
    boost::asio::co_spawn(
        ioc_,
        [this, env]() -> boost::asio::awaitable<void> {
          co_await router_->dispatch(*session_, *env);
        },
        boost::asio::detached);
  }
  ioc_.run();
  ioc_.restart();
  std::map<std::string, Sent> byId;
  for (const auto& m : session_->sent()) byId[m.requestId] = m;
  ASSERT_EQ(byId.size(), static_cast<std::size_t>(kRequests));
  for (int i = 1; i < kRequests; i += 2) {
    auto r = protocol::FromJson<protocol::FileReadResult>(byId["q" + std::to_string(i)].payload);
    ASSERT_TRUE(r && r->data);
    EXPECT_EQ(std::string(r->data->begin(), r->data->end()), std::to_string(i % 10));
  }
}

TEST_F(BrowseTest, AnUndecodableReadIsDropped) {
  WriteBytes(home_ / "f", "x");
  for (std::string payload : {"{\"path\":\"~/f\",\"offset\":\"zero\"}", "[]", "{\"path\":1}"}) {
    Dispatch(protocol::msg::kFileRead, "bad", payload);
  }
  EXPECT_TRUE(session_->sent().empty());
  // Missing members are their zero values: a read of the resolved home.
  Dispatch(protocol::msg::kFileRead, "empty", "{}");
  auto r = Answer<protocol::FileReadResult>(0, "file_read_result");
  EXPECT_EQ(r.path, home_.string());
  EXPECT_EQ(r.error, kNotAFileText);
}

}  // namespace
}  // namespace corvane::files::testing
