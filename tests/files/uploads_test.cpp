// Uploads through the family as a client sends them: names made safe and
// never reused, chunk order, the promised texts for every failure, nothing
// left behind by a failed or abandoned upload, the paste of a finished file,
// and the folder uploads go to.
#include "files/uploads.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <ctime>

#include "files/paths.h"
#include "files_fixture.h"

namespace corvane::files::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// 2023-11-14 22:13:20 UTC, the fake clock's start.
const util::SysTime kNow{std::chrono::seconds(1'700'000'000)};
// This is kNow written out in UTC, the name given when nothing usable is left of the proposed one.
// It matches only while local time is UTC, which is why the tests expecting it hold a UtcZone.
constexpr char kGenerated[] = "file-20231114-221320";

class UtcZone {
 public:
  // Members are initialised before the body runs, so tzset already finds TZ set to UTC when it
  // reloads the C library's zone data.
  UtcZone() : tz_("TZ", "UTC") { ::tzset(); }
  ~UtcZone() { ::tzset(); }

 private:
  ScopedEnv tz_;
};

struct NameCase {
  std::string name;
  std::string proposed;
  std::string want;
  // Only the Windows rows need to give this. HostileNameTest uses the same struct but does not
  // read the flag.
  bool windows = false;
};

class SafeNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeNameTest, KeepsOnlyASafeLastElement) {
  // Must be in place before safeName runs, since rows that expect kGenerated depend on the zone as
  // well as on kNow.
  UtcZone utc;
  const NameCase& c = GetParam();
  EXPECT_EQ(safeName(c.proposed, kNow, c.windows), c.want);
}

// Far above the 200 bytes that a stored name may have, so every row built from it has to be cut.
const std::string kLongStem(300, 'a');
// 150 three-byte characters: 450 bytes.
std::string Chinese(int n) {
  std::string s;
  // Each round appends one character of three bytes, which lets a cut at a fixed byte count fall
  // inside a character.
  for (int i = 0; i < n; ++i) s += "\xe6\x96\x87";
  return s;
}

// Both separators split the name on every system, and the last non-empty element is kept. The
// limit is 200 bytes including the extension: 196 letters plus ".jpg" fill it exactly. With ".png"
// there is room for 196 bytes, which holds 65 three-byte characters (195), since a 66th would be
// cut in the middle. An extension that is itself too long is cut as well: "x." plus 198 letters.
// On Windows a device name gets a leading underscore even with an extension, so "con.txt" becomes
// "_con.txt", while "console.txt" merely starts alike and is kept.
INSTANTIATE_TEST_SUITE_P(
    Names, SafeNameTest,
    ::testing::Values(
        NameCase{"plain", "photo.jpg", "photo.jpg"},
        NameCase{"windows_path", "C:\\temp\\x.txt", "x.txt"},
        NameCase{"climbing_backslashes", "..\\..\\evil.txt", "evil.txt"},
        NameCase{"climbing_slashes", "../../evil.txt", "evil.txt"},
        NameCase{"absolute", "/etc/passwd", "passwd"}, NameCase{"trailing_separator", "a/b/", "b"},
        NameCase{"leading_dot", ".env", "env"}, NameCase{"leading_dots", "...hidden", "hidden"},
        NameCase{"empty", "", kGenerated}, NameCase{"only_dots", "...", kGenerated},
        NameCase{"dot_dot", "..", kGenerated}, NameCase{"only_slashes", "///", kGenerated},
        NameCase{"only_backslashes", "\\\\", kGenerated},
        NameCase{"only_space", " \t ", kGenerated},
        NameCase{"surrounding_space", "  spaced.txt \xe3\x80\x80", "spaced.txt"},
        NameCase{"nul", std::string("a\0b.txt", 7), "a_b.txt"},
        NameCase{"control_characters", "line\nfeed\x1b[31m.txt", "line_feed_[31m.txt"},
        NameCase{"invalid_utf8", "\xff\xfe.txt", "\xef\xbf\xbd\xef\xbf\xbd.txt"},
        NameCase{"long_keeps_extension", kLongStem + ".jpg", std::string(196, 'a') + ".jpg"},
        NameCase{"long_cut_between_characters", Chinese(150) + ".png", Chinese(65) + ".png"},
        NameCase{"long_extension_is_cut_too", "x." + kLongStem, "x." + std::string(198, 'a')},
        NameCase{"colon_kept_on_posix", "a:b?.txt", "a:b?.txt"},
        NameCase{"windows_refused_characters", "a:b?<c>|\"*.txt", "a_b__c____.txt", true},
        NameCase{"windows_trailing_dots", "report. . .", "report", true},
        NameCase{"windows_device_name", "con.txt", "_con.txt", true},
        NameCase{"windows_device_name_digit", "LPT3", "_LPT3", true},
        NameCase{"windows_console_prefix_is_fine", "console.txt", "console.txt", true},
        NameCase{"windows_only_dots_and_spaces", ". . .", kGenerated, true}),
    [](const auto& info) { return info.param.name; });

// One chunk of upload `id`, its text as the bytes.
protocol::FileChunk C(std::string id, std::int64_t size, std::int64_t offset, std::string data,
                      bool final, std::string name = "f.txt") {
  // size is the promised total of the whole upload, not the length of data. C("a", 6, 3, "def",
  // true) therefore covers bytes 3 to 5 and completes a file of 6.
  return {.upload_id = std::move(id),
          .name = std::move(name),
          .size = size,
          .offset = offset,
          .data = protocol::Bytes(data.begin(), data.end()),
          .final = final};
}

// Adds the upload folder's path and a chunk builder to the shared fixture. The tests look into
// up() directly, so it has to be the folder that uploads go to when the client names none.
class UploadTest : public FilesTest {
 protected:
  fs::path up() const { return home_ / "up"; }
  // Same as C, but with the name required and placed next to the id, for tests in which the name
  // matters.
  protocol::FileChunk Piece(std::string id, std::string name, std::int64_t size,
                            std::int64_t offset, std::string data, bool final) {
    return C(std::move(id), size, offset, std::move(data), final, std::move(name));
  }
};

TEST_F(UploadTest, TheSameNameIsNeverReused) {
  for (int i = 0; i < 3; ++i) {
    auto r = Upload("u" + std::to_string(i), "report.pdf", "v" + std::to_string(i));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ok) << r->error;
  }
  // The expected order is byte order: the space before "(2)" is 0x20 and the dot is 0x2E, so the
  // numbered names come before the plain one.
  EXPECT_THAT(Names(up()), ElementsAre("report (2).pdf", "report (3).pdf", "report.pdf"));
  EXPECT_EQ(ReadBytes(up() / "report.pdf"), "v0");
  EXPECT_EQ(ReadBytes(up() / "report (3).pdf"), "v2");
  // Without an extension the number goes at the very end of the name.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(Upload("n" + std::to_string(i), "notes", "x")->ok);
  EXPECT_TRUE(fs::exists(up() / "notes"));
  EXPECT_TRUE(fs::exists(up() / "notes (2)"));
}

TEST_F(UploadTest, ResultNamesTheStoredFile) {
  auto r = Upload("id-1", "photo.jpg", "jpeg bytes");
  ASSERT_TRUE(r);
  // Comparing the whole struct also checks the members not listed here, which must still have
  // their default values.
  EXPECT_EQ(*r, (protocol::FileResult{
                    .upload_id = "id-1", .ok = true, .path = (up() / "photo.jpg").string()}));
}

// Sends awkward names through a complete upload, where SafeNameTest checks only the text function.
// What counts here is where the bytes end up on disk.
class HostileNameTest : public UploadTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(HostileNameTest, StaysInItsFolder) {
  // The ".." row falls back to the generated name, which is written in local time.
  UtcZone utc;
  auto r = Upload("h", GetParam().proposed, "payload");
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->ok) << r->error;
  EXPECT_EQ(r->path, (up() / GetParam().want).string());
  EXPECT_THAT(Names(up()), ElementsAre(GetParam().want));
  EXPECT_EQ(ReadBytes(up() / GetParam().want), "payload");
  // Nothing anywhere else in the scratch home but the upload folder.
  EXPECT_THAT(Names(home_), ElementsAre("up"));
}

// In the nul row the explicit length 7 keeps the bytes after the zero; the last element is then
// "y", so the zero byte goes away with the rest. The invalid_utf8 row holds two over-long slashes:
// they must not act as separators, and each of the four bytes becomes a replacement character.
INSTANTIATE_TEST_SUITE_P(
    Names, HostileNameTest,
    ::testing::Values(NameCase{"climbing", "../../../evil.txt", "evil.txt"},
                      NameCase{"climbing_backslashes", "..\\..\\evil.txt", "evil.txt"},
                      NameCase{"absolute", "/tmp/abs.txt", "abs.txt"},
                      NameCase{"dot_dot", "..", kGenerated},
                      NameCase{"nul", std::string("x\0/../y", 7), "y"},
                      NameCase{"too_long", kLongStem + ".jpg", std::string(196, 'a') + ".jpg"},
                      NameCase{"invalid_utf8", "\xc0\xaf\xc0\xaf",
                               "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}),
    [](const auto& info) { return info.param.name; });

TEST_F(UploadTest, FiftyMebibytesInChunksArriveByteForByte) {
  // 50 MiB in pieces of 512 KiB makes exactly 100 chunks, with the last one starting at 99 times
  // kPiece.
  constexpr std::size_t kSize = 50u << 20;
  constexpr std::size_t kPiece = 512u << 10;
  std::string content(kSize, '\0');
  // State of a xorshift generator. It must not start at zero, because shifts and xors of zero stay
  // zero and the content would be all alike. The fixed start gives the same bytes on each run, and
  // varied content shows up a chunk that is lost or swapped.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  // kSize is a multiple of 8, so the last 8-byte copy ends exactly at the end of content.
  for (std::size_t i = 0; i < kSize; i += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::memcpy(content.data() + i, &x, 8);
  }
  std::optional<protocol::FileResult> r;
  for (std::size_t off = 0; off < kSize; off += kPiece) {
    // The final flag becomes true only when this piece reaches kSize, that is on the hundredth
    // round.
    r = Chunk(
        Piece("big", "big.bin", kSize, off, content.substr(off, kPiece), off + kPiece >= kSize));
    // Only the final chunk is answered when all goes well; an earlier answer would mean that the
    // upload had failed.
    if (off + kPiece < kSize) {
      ASSERT_FALSE(r) << "an intermediate chunk got an answer at " << off;
      // While it is under way the file has no final name yet.
      if (off == kPiece) {
        EXPECT_FALSE(fs::exists(up() / "big.bin"));
      }
    }
  }
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->ok) << r->error;
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 50 MiB.
  EXPECT_TRUE(ReadBytes(up() / "big.bin") == content);
  EXPECT_THAT(Names(up()), ElementsAre("big.bin"));
}

// One upload's chunks and what comes of them.
struct ChunkCase {
  std::string name;
  std::vector<protocol::FileChunk> chunks;
  std::vector<std::string> wantErrors;  // of the answers, in order ("" for ok)
  std::vector<std::string> wantFiles;   // in the upload folder afterwards
};

// Runs a list of chunks through one connection and checks the answers, the visible files, and what
// remains after the connection closes.
class ChunkTest : public UploadTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(ChunkTest, AnswersAndLeavesOnlyWhatWasFinished) {
  std::vector<std::string> errors;
  for (const auto& c : GetParam().chunks) {
    // A chunk without an answer adds nothing, so wantErrors can be shorter than chunks. An empty
    // string stands for a successful answer, which is different from no answer.
    if (auto r = Chunk(c)) errors.push_back(r->ok ? "" : r->error);
  }
  EXPECT_EQ(errors, GetParam().wantErrors);
  // An unfinished upload is written under a name starting with a dot, so the flag decides whether
  // such files are counted. The folder may not exist at all if each chunk was refused before
  // anything was stored, and that counts as no files.
  auto files = [&](bool hiddenToo) {
    std::vector<std::string> out;
    if (!fs::exists(up())) return out;
    for (auto& n : Names(up())) {
      if (hiddenToo || !n.starts_with('.')) out.push_back(n);
    }
    return out;
  };
  // Hidden files are left out here because some rows end with an upload still open, such as the
  // one of exactly 2 GiB.
  EXPECT_EQ(files(false), GetParam().wantFiles);
  // Once the connection is gone, only the finished files remain.
  CloseConnection();
  // Now hidden files count too: closing must have removed the partial ones, and the finished ones
  // must still be there.
  EXPECT_EQ(files(true), GetParam().wantFiles);
}

// A chunk must begin where the previous one ended and must not run past the size: with size 4,
// three bytes and then two would reach 5. A failure forgets the upload, so a later chunk at offset
// 6 is told that the start is missing, while one at offset 0 begins afresh under the same id. The
// 2 GiB limit is inclusive, and one byte is enough to test it because the size is judged on the
// first chunk. In the interleaved row b finishes first and takes "n", leaving "n (2)" to a.
INSTANTIATE_TEST_SUITE_P(
    Chunks, ChunkTest,
    ::testing::Values(
        ChunkCase{
            "two_pieces", {C("a", 6, 0, "abc", false), C("a", 6, 3, "def", true)}, {""}, {"f.txt"}},
        ChunkCase{"empty_file", {C("a", 0, 0, "", true)}, {""}, {"f.txt"}},
        ChunkCase{"start_missing", {C("a", 8192, 4096, "x", false)}, {kMissingStartText}, {}},
        ChunkCase{"offset_repeated",
                  {C("a", 6, 0, "abc", false), C("a", 6, 0, "abc", false)},
                  {kOutOfOrderText},
                  {}},
        ChunkCase{
            "gap", {C("a", 6, 0, "ab", false), C("a", 6, 3, "def", true)}, {kOutOfOrderText}, {}},
        ChunkCase{"past_the_size",
                  {C("a", 4, 0, "abc", false), C("a", 4, 3, "de", true)},
                  {kOutOfOrderText},
                  {}},
        ChunkCase{"first_past_the_size", {C("a", 2, 0, "abc", true)}, {kOutOfOrderText}, {}},
        ChunkCase{"final_too_early", {C("a", 6, 0, "abc", true)}, {kIncompleteText}, {}},
        ChunkCase{"no_id", {C("", 3, 0, "abc", true)}, {kBadSizeText}, {}},
        ChunkCase{"negative_size", {C("a", -1, 0, "", true)}, {kBadSizeText}, {}},
        ChunkCase{"over_two_gib", {C("a", kMaxUploadSize + 1, 0, "x", false)}, {kBadSizeText}, {}},
        ChunkCase{"exactly_two_gib_is_taken", {C("a", kMaxUploadSize, 0, "x", false)}, {}, {}},
        ChunkCase{"bad_size_ends_a_started_upload",
                  {C("a", 6, 0, "abc", false), C("a", -4, 3, "def", true)},
                  {kBadSizeText},
                  {}},
        ChunkCase{
            "after_a_failure_the_rest_is_refused",
            {C("a", 9, 0, "abc", false), C("a", 9, 0, "abc", false), C("a", 9, 6, "ghi", true)},
            {kOutOfOrderText, kMissingStartText},
            {}},
        ChunkCase{"resent_from_the_start_after_a_failure",
                  {C("a", 6, 0, "abc", false), C("a", 6, 9, "x", false), C("a", 6, 0, "abc", false),
                   C("a", 6, 3, "def", true)},
                  {kOutOfOrderText, ""},
                  {"f.txt"}},
        ChunkCase{"two_uploads_interleaved",
                  {C("a", 2, 0, "a", false, "n"), C("b", 2, 0, "b", false, "n"),
                   C("b", 2, 1, "B", true, "n"), C("a", 2, 1, "A", true, "n")},
                  {"", ""},
                  {"n", "n (2)"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(UploadTest, TwoUploadsOfOneNameGetTheNamesInTheOrderTheyFinish) {
  ASSERT_FALSE(Chunk(Piece("first", "same.txt", 2, 0, "1", false)));
  ASSERT_FALSE(Chunk(Piece("second", "same.txt", 2, 0, "2", false)));
  // The upload that started later finishes first and gets the plain name. A name is chosen at the
  // end of an upload and is not reserved by its first chunk.
  EXPECT_EQ(Chunk(Piece("second", "same.txt", 2, 1, "2", true))->path,
            (up() / "same.txt").string());
  EXPECT_EQ(Chunk(Piece("first", "same.txt", 2, 1, "1", true))->path,
            (up() / "same (2).txt").string());
  EXPECT_EQ(ReadBytes(up() / "same.txt"), "22");
  EXPECT_EQ(ReadBytes(up() / "same (2).txt"), "11");
}

TEST_F(UploadTest, AnExistingFileIsNeverOverwritten) {
  fs::create_directories(up());
  WriteBytes(up() / "keep.txt", "mine");
  // The link's target does not exist, so a check that follows links would call the name free. The
  // link itself has to count as taken.
  fs::create_symlink(home_ / "target-of-link", up() / "link.txt");
  // Started while late.txt is still free, so the clash can only be noticed when the upload
  // finishes.
  ASSERT_FALSE(Chunk(Piece("a", "late.txt", 4, 0, "ne", false)));
  // Someone else takes the name while the upload is under way.
  WriteBytes(up() / "late.txt", "theirs");

  EXPECT_EQ(Upload("k", "keep.txt", "new")->path, (up() / "keep (2).txt").string());
  EXPECT_EQ(Upload("l", "link.txt", "new")->path, (up() / "link (2).txt").string());
  EXPECT_EQ(Chunk(Piece("a", "late.txt", 4, 2, "w!", true))->path,
            (up() / "late (2).txt").string());
  EXPECT_EQ(ReadBytes(up() / "keep.txt"), "mine");
  EXPECT_EQ(ReadBytes(up() / "late.txt"), "theirs");
  EXPECT_EQ(ReadBytes(up() / "late (2).txt"), "new!");
  // Had the upload been written through the link, this file would now exist.
  EXPECT_FALSE(fs::exists(home_ / "target-of-link"));
}

TEST_F(UploadTest, AClosedConnectionLeavesNoPartialFile) {
  ASSERT_FALSE(Chunk(Piece("a", "half.bin", 10, 0, "12345", false)));
  ASSERT_FALSE(Chunk(Piece("b", "other.bin", 10, 0, "12", false)));
  // Partial files live in the upload folder itself, under names other than the final ones, and
  // Names lists them too.
  EXPECT_EQ(Names(up()).size(), 2u);  // the two files being written
  CloseConnection();
  EXPECT_THAT(Names(up()), IsEmpty());
}

TEST_F(UploadTest, ChunksAfterCloseCreateNothing) {
  // A separate object is used so that it can be closed directly, without closing the connection of
  // the fixture.
  Uploads u(&provider_, clock_);
  u.closeUploads();
  // This single chunk would be a complete upload, yet after closeUploads it gets no answer at all,
  // not even an error.
  EXPECT_FALSE(u.handleFileChunk(Piece("a", "x.txt", 1, 0, "x", true)));
  EXPECT_FALSE(fs::exists(up() / "x.txt"));
}

TEST_F(UploadTest, AFolderTheClientNames) {
  fs::create_directories(home_ / "docs");
  WriteBytes(home_ / "afile", "x");
  const std::string noFolder = std::string(kNoFolderText) + kNoSuchFolderText;
  // Spells out the joined text, so that a change to either constant shows up here.
  EXPECT_EQ(noFolder, "电脑上建不了下载文件夹：没有这个文件夹");

  auto r = Upload("a", "in-docs.txt", "d", "~/docs");
  ASSERT_TRUE(r && r->ok) << (r ? r->error : "no answer");
  EXPECT_EQ(r->path, (home_ / "docs" / "in-docs.txt").string());
  // A folder named by the client must already exist and is not created, unlike the default one. A
  // plain file in its place gives the same answer as a missing folder.
  for (std::string dir : {"~/afile", "~/missing", "/no/such/place"}) {
    auto bad = Upload("b", "x.txt", "d", dir);
    ASSERT_TRUE(bad);
    EXPECT_FALSE(bad->ok);
    EXPECT_EQ(bad->error, noFolder) << dir;
  }
  // The default folder is not created as a side effect when the client names another, even if that
  // one is refused.
  EXPECT_FALSE(fs::exists(up()));
}

TEST_F(UploadTest, AnUploadFolderThatCannotBeMadeIsReported) {
  // A plain file stands where a parent folder would be needed, so creating "sub" beneath it has to
  // fail.
  WriteBytes(home_ / "blocker", "x");
  ScopedEnv env("CORVANE_UPLOAD_DIR", (home_ / "blocker" / "sub").string());
  auto r = Upload("a", "x.txt", "d");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
  EXPECT_THAT(r->error, ::testing::StartsWith(kNoFolderText));
  // The reason after the prefix comes from the failure itself, so the test checks only that
  // something follows.
  EXPECT_GT(r->error.size(), std::string(kNoFolderText).size());
}

TEST_F(UploadTest, OpenUploadsAreBounded) {
  for (std::size_t i = 0; i < kMaxOpenUploads; ++i) {
    // One byte of two keeps each upload open and holding its place. They all share the name "f",
    // so the limit counts uploads and not names.
    ASSERT_FALSE(Chunk(Piece("u" + std::to_string(i), "f", 2, 0, "x", false)));
  }
  auto r = Chunk(Piece("one-too-many", "f", 2, 0, "x", false));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error, std::string(kCannotStoreText) + "too many uploads at once");
  // A finished one makes room again.
  ASSERT_TRUE(Chunk(Piece("u0", "f", 2, 1, "y", true))->ok);
  // No answer means that the chunk was accepted: finishing u0 has freed exactly the place this one
  // takes.
  EXPECT_FALSE(Chunk(Piece("now-fits", "f", 2, 0, "x", false)));
}

TEST_F(UploadTest, UndecodableChunksAreDropped) {
  // Each payload breaks the decoding differently: a text as size, data that is not base64, a
  // number as id, and an array instead of an object. None gets an answer, since a chunk that
  // cannot be decoded gives no reliable id to answer to.
  for (std::string payload :
       {"{\"upload_id\":\"a\",\"size\":\"big\"}",
        "{\"upload_id\":\"a\",\"size\":3,\"data\":\"***\"}", "{\"upload_id\":7}", "[1]"}) {
    Dispatch(protocol::msg::kFileChunk, "", payload);
  }
  EXPECT_TRUE(session_->sent().empty());
  EXPECT_FALSE(fs::exists(up()));
  // Missing members are zero values: a chunk without an id fails.
  for (std::string payload : {"{}", "null"}) {
    // Remembers how many messages were already sent, so that the answer read below belongs to this
    // payload and not to the one before.
    const std::size_t from = session_->sent().size();
    Dispatch(protocol::msg::kFileChunk, "", payload);
    EXPECT_EQ(Answer<protocol::FileResult>(from, "file_result").error, kBadSizeText) << payload;
  }
}

// The two expectations are separate because a refused clipboard still sees the attempt: in that
// row the write is recorded but nothing is pasted.
struct PasteCase {
  std::string name;
  bool paste;
  std::uint32_t window;
  bool withClipboard;
  bool failClipboard;
  bool wantPasted;
  bool wantClipboardWrite;
};

class PasteTest : public UploadTest, public ::testing::WithParamInterface<PasteCase> {};

TEST_P(PasteTest, PastesOnlyWhatWasAskedAndPossible) {
  const PasteCase& c = GetParam();
  provider_.withClipboard = c.withClipboard;
  provider_.failClipboard = c.failClipboard;
  // A whole file in one final chunk, so the paste is due in the same call that finishes the
  // upload.
  auto chunk = Piece("p", "shot.png", 3, 0, "png", true);
  chunk.paste = c.paste;
  chunk.window_id = c.window;
  auto r = Chunk(chunk);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok);  // a paste never fails the upload
  EXPECT_EQ(r->pasted, c.wantPasted);
  const std::string stored = (up() / "shot.png").string();
  if (c.wantClipboardWrite) {
    // The outer matcher stands for one clipboard write, the inner one for the single path it
    // carried. It must be the path of the stored file.
    EXPECT_THAT(provider_.clipboard, ElementsAre(ElementsAre(stored)));
  } else {
    EXPECT_THAT(provider_.clipboard, IsEmpty());
  }
  if (c.wantPasted) {
    ASSERT_EQ(provider_.events.size(), 1u);
    // The paste is a keyboard shortcut sent to the window that the chunk named, and it is the only
    // input event.
    EXPECT_EQ(
        provider_.events[0],
        (protocol::InputEvent{
            .window_id = c.window, .kind = "key_shortcut", .key = "v", .modifiers = {"cmd"}}));
  } else {
    EXPECT_THAT(provider_.events, IsEmpty());
  }
}

// Window 0 means that no window was given. In that case, and when files cannot go on the
// clipboard, the clipboard is left untouched as well, so the user's own content is not replaced
// for nothing.
INSTANTIATE_TEST_SUITE_P(
    Pastes, PasteTest,
    ::testing::Values(PasteCase{"pasted", true, 0x1234, true, false, true, true},
                      PasteCase{"not_asked", false, 0x1234, true, false, false, false},
                      PasteCase{"no_window", true, 0, true, false, false, false},
                      PasteCase{"no_file_clipboard", true, 0x1234, false, false, false, false},
                      PasteCase{"clipboard_refused", true, 0x1234, true, true, false, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(UploadTest, AFailedUploadIsNotPasted) {
  // Promises 9 bytes but sends 3 as the final chunk, so the upload fails and the requested paste
  // must not start.
  auto chunk = Piece("p", "shot.png", 9, 0, "png", true);
  chunk.paste = true;
  chunk.window_id = 7;
  EXPECT_EQ(Chunk(chunk)->error, kIncompleteText);
  EXPECT_THAT(provider_.clipboard, IsEmpty());
}

class UploadDirTest : public FilesTest {};

// Walks down the order of choice: the environment variable, then the user-dirs.dirs entry, then
// Downloads in the home folder. Each step changes the surroundings left by the one before, so the
// order of the blocks matters.
TEST_F(UploadDirTest, TheEnvironmentThenTheDownloadFolder) {
  {
    auto d = uploadDir();
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, home_ / "up");
    EXPECT_TRUE(fs::is_directory(*d));
  }
  // An empty value counts as not set. It is declared outside the blocks so that it holds for the
  // rest of the test.
  ScopedEnv noEnv("CORVANE_UPLOAD_DIR", "");
  {
    auto d = uploadDir();
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, home_ / "Downloads");
    EXPECT_TRUE(fs::is_directory(*d));
  }
  fs::create_directories(home_ / ".config");
  WriteBytes(home_ / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  EXPECT_EQ(uploadDir().value_or(""), home_ / "Fetched");
  fs::create_directories(home_ / "xdg");
  WriteBytes(home_ / "xdg" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Other\"\n");
  // Both config files exist from here on, so getting "Other" shows that XDG_CONFIG_HOME takes
  // precedence over ~/.config.
  ScopedEnv xdg("XDG_CONFIG_HOME", (home_ / "xdg").string());
  EXPECT_EQ(uploadDir().value_or(""), home_ / "Other");
}

TEST_F(UploadTest, UploadedFilesAreReadableByTheirOwnerAndOthers) {
  ASSERT_TRUE(Upload("m", "mode.txt", "x")->ok);
  struct stat st {};
  ASSERT_EQ(::stat((up() / "mode.txt").c_str(), &st), 0);
  // The mask can only be read by setting another, so it is set to 0 here and put back on the next
  // line.
  const mode_t umask = ::umask(0);
  ::umask(umask);
  // With a mask of 022 the file must have mode 0644, with 077 it must have 0600. Read access for
  // others thus depends on the user's mask alone.
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~umask);
}

}  // namespace
}  // namespace corvane::files::testing
