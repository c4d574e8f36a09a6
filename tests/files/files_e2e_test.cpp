// The file family end to end: the real corvaned with a home and an upload
// folder of the test's own, the client library and the corvane-client
// commands ls, get and put, on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "client/session.h"
#include "e2e/device_options.h"
#include "e2e/host_process.h"
#include "files/paths.h"
#include "files_fixture.h"

namespace corvane::files::testing {
namespace {

using corvane::testing::DeviceOptions;
using corvane::testing::HostProcess;

constexpr char kPin[] = "ABCD-2345";
constexpr std::int64_t kPiece = 512 * 1024;

std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : s) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

class FilesE2ETest : public ::testing::Test {
 protected:
  FilesE2ETest()
      : root_(ScratchDir("e2e")),
        home_("HOME", (root_ / "home").string()),
        up_("CORVANE_UPLOAD_DIR", (root_ / "up").string()),
        // Headless: never the desktop's display (a paste would land there).
        display_("DISPLAY", std::nullopt) {
    fs::create_directories(root_ / "home");
    host_ = std::make_unique<HostProcess>(root_ / "host", std::vector<std::string>{"-pin", kPin});
  }
  ~FilesE2ETest() override {
    host_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::unique_ptr<client::Session> Connect() {
    auto s = client::Session::Connect(DeviceOptions(host_->port(), root_ / "device", kPin));
    EXPECT_TRUE(s) << (s ? "" : s.error().text);
    return s ? std::move(*s) : nullptr;
  }
  // Runs corvane-client with `args`; answers its exit status and output.
  std::pair<int, std::string> Client(const std::string& args) {
    return corvane::testing::RunClient(root_ / "device", host_->port(), args, kPin);
  }

  fs::path root_;
  ScopedEnv home_, up_, display_;
  std::unique_ptr<HostProcess> host_;
};

TEST_F(FilesE2ETest, UploadListAndDownloadThroughTheHost) {
  ASSERT_GT(host_->port(), 0) << host_->banner_failure();
  auto s = Connect();
  ASSERT_TRUE(s);
  const std::string content = Pattern(3 * kPiece + 12345);

  for (std::int64_t off = 0; off < static_cast<std::int64_t>(content.size()); off += kPiece) {
    const std::string piece = content.substr(off, kPiece);
    const protocol::FileChunk c{.upload_id = "e2e",
                                .name = "../report.pdf",
                                .size = static_cast<std::int64_t>(content.size()),
                                .offset = off,
                                .data = protocol::Bytes(piece.begin(), piece.end()),
                                .final = off + kPiece >= static_cast<std::int64_t>(content.size()),
                                .dir = "~"};
    ASSERT_TRUE(s->Send("file_chunk", "", protocol::RawJson{protocol::ToJson(c)}));
  }
  auto env = s->ReadEnvelope();
  ASSERT_TRUE(env) << env.error().text;
  ASSERT_EQ(env->type, "file_result");
  auto res = protocol::FromJson<protocol::FileResult>(env->payload.text);
  ASSERT_TRUE(res);
  ASSERT_TRUE(res->ok) << res->error;
  EXPECT_EQ(res->path, (root_ / "home" / "report.pdf").string());
  EXPECT_TRUE(ReadBytes(root_ / "home" / "report.pdf") == content);

  auto listed = s->Request("file_list", "l", protocol::RawJson{R"({"path":"~"})"});
  ASSERT_TRUE(listed);
  auto list = protocol::FromJson<protocol::FileList>(listed->payload.text);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->entries.size(), 1u);
  EXPECT_EQ(list->entries[0].name, "report.pdf");
  EXPECT_EQ(list->entries[0].size, static_cast<std::int64_t>(content.size()));

  std::string back;
  for (bool eof = false; !eof;) {
    const protocol::FileReadRequest req{"~/report.pdf", static_cast<std::int64_t>(back.size()), 0};
    auto got = s->Request("file_read", "r", protocol::RawJson{protocol::ToJson(req)});
    ASSERT_TRUE(got);
    auto r = protocol::FromJson<protocol::FileReadResult>(got->payload.text);
    ASSERT_TRUE(r && r->data);
    ASSERT_EQ(r->error, "");
    ASSERT_LE(static_cast<std::int64_t>(r->data->size()), kPiece);
    back.append(r->data->begin(), r->data->end());
    eof = r->eof;
  }
  EXPECT_TRUE(back == content);
}

TEST_F(FilesE2ETest, ADroppedConnectionLeavesNoPartialUpload) {
  ASSERT_GT(host_->port(), 0) << host_->banner_failure();
  {
    auto s = Connect();
    ASSERT_TRUE(s);
    const std::string piece = Pattern(kPiece);
    const protocol::FileChunk c{.upload_id = "half",
                                .name = "half.bin",
                                .size = 4 * kPiece,
                                .offset = 0,
                                .data = protocol::Bytes(piece.begin(), piece.end())};
    ASSERT_TRUE(s->Send("file_chunk", "", protocol::RawJson{protocol::ToJson(c)}));
    // A connection's chunks are handled in order: once a later upload is
    // answered, the first chunk has been written.
    const protocol::FileChunk marker{.upload_id = "marker", .name = "marker", .final = true};
    ASSERT_TRUE(s->Send("file_chunk", "", protocol::RawJson{protocol::ToJson(marker)}));
    auto env = s->ReadEnvelope();
    ASSERT_TRUE(env && env->type == "file_result");
    fs::remove(root_ / "up" / "marker");
    ASSERT_EQ(Names(root_ / "up").size(), 1u);  // being written, under a hidden name
    EXPECT_TRUE(Names(root_ / "up")[0].starts_with("."));
  }
  // The host notices the closed socket on its own time: wait for the folder
  // to empty, up to a generous bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Names(root_ / "up").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_THAT(Names(root_ / "up"), ::testing::IsEmpty());
}

TEST_F(FilesE2ETest, TheCommandLineClientPutsListsAndGets) {
  ASSERT_GT(host_->port(), 0) << host_->banner_failure();
  const std::string content = Pattern(2 * kPiece + 77);
  WriteBytes(root_ / "local.bin", content);
  WriteBytes(root_ / "empty", "");

  auto [putStatus, putOut] = Client("put " + (root_ / "local.bin").string());
  EXPECT_EQ(putStatus, 0) << putOut;
  EXPECT_THAT(putOut, ::testing::HasSubstr((root_ / "up" / "local.bin").string() + "\n"));
  auto [again, againOut] = Client("put " + (root_ / "local.bin").string());
  EXPECT_THAT(againOut, ::testing::HasSubstr((root_ / "up" / "local (2).bin").string()));
  // A headless host has no file clipboard: stored, not pasted.
  auto [pasteStatus, pasteOut] = Client("put -paste 0x10 " + (root_ / "empty").string());
  EXPECT_EQ(pasteStatus, 0) << pasteOut;
  EXPECT_THAT(pasteOut, ::testing::EndsWith((root_ / "up" / "empty").string() + "\n"));
  EXPECT_EQ(Client("put -paste nowhere " + (root_ / "empty").string()).first, 2);
  auto [emptyStatus, emptyOut] = Client("put " + (root_ / "empty").string());
  EXPECT_EQ(emptyStatus, 0) << emptyOut;
  EXPECT_THAT(emptyOut, ::testing::HasSubstr((root_ / "up" / "empty (2)").string()));
  EXPECT_TRUE(ReadBytes(root_ / "up" / "local.bin") == content);

  auto [lsStatus, lsOut] = Client("ls " + (root_ / "up").string());
  EXPECT_EQ(lsStatus, 0) << lsOut;
  EXPECT_THAT(lsOut, ::testing::HasSubstr(std::to_string(content.size()) + "  "));
  EXPECT_THAT(lsOut, ::testing::HasSubstr("local (2).bin\n"));
  auto [missingStatus, missingOut] = Client("ls /no/such/folder");
  EXPECT_EQ(missingStatus, 1);
  EXPECT_THAT(missingOut, ::testing::HasSubstr(kNotFoundText));

  const fs::path got = root_ / "got.bin";
  auto [getStatus, getOut] =
      Client("get " + (root_ / "up" / "local.bin").string() + " " + got.string());
  EXPECT_EQ(getStatus, 0) << getOut;
  EXPECT_TRUE(ReadBytes(got) == content);
  auto [getMissing, getMissingOut] = Client("get /no/such/file " + (root_ / "never.bin").string());
  EXPECT_EQ(getMissing, 1);
  EXPECT_FALSE(fs::exists(root_ / "never.bin"));
}

// A host's names reach the user's terminal: each stays on its own line and
// none carries a control character out.
TEST_F(FilesE2ETest, ListingShowsHostileNamesQuoted) {
  ASSERT_GT(host_->port(), 0) << host_->banner_failure();
  const struct {
    std::string name, shown;
  } cases[] = {
      {"plain ü 你好.txt", "plain ü 你好.txt"},
      {R"(say "hi" \ bye)", R"(say "hi" \ bye)"},
      {"back\\slash\n", R"("back\\slash\n")"},
      {"new\nline", R"("new\nline")"},
      {"a\x1b[2J\x1b]0;title\x07"
       "b",
       R"("a\x1b[2J\x1b]0;title\ab")"},
      {"cr\rover", R"("cr\rover")"},
      {"tab\tname", R"("tab\tname")"},
      // Invalid UTF-8 comes as U+FFFD, which is printable.
      {"bad\xffname", "bad\xef\xbf\xbdname"},
  };
  const fs::path dir = root_ / "home" / "names";
  fs::create_directories(dir);
  for (const auto& c : cases) WriteBytes(dir / c.name, "x");
  auto [status, out] = Client("ls " + dir.string());
  EXPECT_EQ(status, 0) << out;
  for (const auto& c : cases) {
    EXPECT_THAT(out, ::testing::HasSubstr("  " + c.shown + "\n")) << c.shown;
  }
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), std::ssize(cases) + 1) << out;
  EXPECT_EQ(out.find_first_of("\x1b\r\t\x07"), std::string::npos) << out;
}

}  // namespace
}  // namespace corvane::files::testing
