// Missing and wrongly typed members in the file, clipboard and wake
// requests, sent through a real connection to the real corvaned: each one
// is answered as the family says or dropped, and the connection goes on
// (a ping answers after every case). A dropped request is followed by a
// good one of its family, whose answer must come without any for the bad.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "client/session.h"
#include "e2e/device_options.h"
#include "e2e/host_process.h"
#include "protocol/json.h"
#include "protocol/messages.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::FreshDir;
using testing::HostProcess;

constexpr char kPin[] = "BADI-2345";
constexpr char kNoTarget[] = "没有要唤醒的电脑";
constexpr char kNotFound[] = "找不到这个文件或文件夹";
constexpr char kNotAFile[] = "这不是一个文件";

struct BadInput {
  std::string name;
  std::string type;
  std::optional<std::string> payload;  // nothing: the envelope has none
  // The answer's type and texts it must hold; empty type: no answer at all.
  std::string answerType;
  std::vector<std::string> answerHolds;
};

// A good request of each family, sent after a dropped one: its answer comes
// from the same handler, so a late answer to the bad one shows before it.
struct Fence {
  std::string type, payload, answerType;
};
Fence FenceFor(const std::string& type) {
  if (type == "file_read") return {"file_read", R"({"path":"~/f.txt"})", "file_read_result"};
  if (type == "file_chunk") {
    return {
        "file_chunk",
        R"({"upload_id":"fence","name":"fence.txt","size":1,"offset":0,"data":"eA==","final":true})",
        "file_result"};
  }
  if (type == "clipboard_sync") return {"clipboard_get", "", "clipboard_sync"};
  return {"wake", R"({"targets":[]})", "wake_result"};
}

const std::vector<BadInput>& Cases() {
  static const std::vector<BadInput> cases = {
      // A listing that cannot be decoded lists the home folder.
      {"list_no_payload", "file_list", std::nullopt, "file_list_result", {"\"path\":\"HOME\""}},
      {"list_payload_number", "file_list", "5", "file_list_result", {"\"path\":\"HOME\""}},
      {"list_path_list",
       "file_list",
       R"({"path":["~/d"]})",
       "file_list_result",
       {"\"path\":\"HOME\""}},
      {"list_unknown_member_kept_out",
       "file_list",
       R"({"path":"~/nope","x":{"y":[1]}})",
       "file_list_result",
       {"\"path\":\"HOME/nope\"", kNotFound, "\"entries\":[]"}},
      // Member names match whatever their case.
      {"list_member_case",
       "file_list",
       R"({"PATH":"~/nope"})",
       "file_list_result",
       {"\"path\":\"HOME/nope\"", kNotFound}},
      {"read_member_case",
       "file_read",
       R"({"Path":"~/f.txt","LENGTH":2,"Offset":1})",
       "file_read_result",
       {"\"data\":\"ZWw=\"", "\"offset\":1"}},
      // A read that cannot be decoded is dropped.
      {"read_no_payload", "file_read", std::nullopt, "", {}},
      {"read_payload_string", "file_read", R"("~/f.txt")", "", {}},
      {"read_offset_fraction", "file_read", R"({"path":"~/f.txt","offset":1.5})", "", {}},
      {"read_offset_overflows",
       "file_read",
       R"({"path":"~/f.txt","offset":9223372036854775808})",
       "",
       {}},
      {"read_length_text", "file_read", R"({"path":"~/f.txt","length":"10"})", "", {}},
      {"read_path_null_is_home",
       "file_read",
       R"({"path":null})",
       "file_read_result",
       {"\"path\":\"HOME\"", kNotAFile}},
      {"read_length_beyond_32_bits",
       "file_read",
       R"({"path":"~/f.txt","length":4294967297})",
       "file_read_result",
       {"\"data\":\"aGVsbG8=\"", "\"eof\":true"}},
      // A chunk that cannot be decoded is dropped and writes nothing.
      {"chunk_no_payload", "file_chunk", std::nullopt, "", {}},
      {"chunk_final_text",
       "file_chunk",
       R"({"upload_id":"bad","name":"b.txt","size":1,"offset":0,"data":"eA==","final":"yes"})",
       "",
       {}},
      {"chunk_window_negative",
       "file_chunk",
       R"({"upload_id":"bad","name":"b.txt","size":1,"offset":0,"data":"eA==","final":true,)"
       R"("paste":true,"window_id":-5})",
       "",
       {}},
      {"chunk_dir_number",
       "file_chunk",
       R"({"upload_id":"bad","name":"b.txt","size":1,"offset":0,"data":"eA==","final":true,"dir":7})",
       "",
       {}},
      {"chunk_size_text",
       "file_chunk",
       R"({"upload_id":"bad","name":"b.txt","size":"1","offset":0,"data":"eA==","final":true})",
       "",
       {}},
      // Missing members are zero values: no id.
      {"chunk_empty_object", "file_chunk", "{}", "file_result", {"文件太大或无效"}},
      // clipboard_get has no payload to decode: any is answered.
      {"clip_get_junk_payload",
       "clipboard_get",
       R"({"text":5})",
       "clipboard_sync",
       {"\"text\":\"\""}},
      {"clip_get_array_payload", "clipboard_get", "[1,2]", "clipboard_sync", {"\"text\":\"\""}},
      // An incoming clipboard_sync is never answered.
      {"clip_sync_text_number", "clipboard_sync", R"({"text":5})", "", {}},
      {"clip_sync_no_payload", "clipboard_sync", std::nullopt, "", {}},
      {"clip_sync_off_text", "clipboard_sync", R"({"text":"x","off":"yes"})", "", {}},
      // A wake request that does not decode is ignored.
      {"wake_targets_object", "wake", R"({"targets":{}})", "", {}},
      {"wake_targets_text", "wake", R"({"targets":"aa:bb:cc:dd:ee:ff"})", "", {}},
      {"wake_mac_number", "wake", R"({"targets":[{"mac":5}]})", "", {}},
      {"wake_wired_text", "wake", R"({"targets":[{"mac":"zz","wired":"yes"}]})", "", {}},
      {"wake_payload_list", "wake", "[]", "", {}},
      {"wake_no_payload", "wake", std::nullopt, "", {}},
      // Decoded, with nothing to wake: refused before any packet.
      {"wake_targets_null", "wake", R"({"targets":null})", "wake_result", {kNoTarget}},
      {"wake_nine_bad_targets",
       "wake",
       R"({"targets":[{"mac":"a"},{"mac":"b"},{"mac":"c"},{"mac":"d"},{"mac":"e"},)"
       R"({"mac":"f"},{"mac":"g"},{"mac":"h"},{"mac":"i"}]})",
       "wake_result",
       {kNoTarget, "\"sent\":0"}},
      // One target whose address does not parse: nothing is sent.
      {"wake_unparsable_mac",
       "wake",
       R"({"targets":[{"mac":"zz"}]})",
       "wake_result",
       {R"(不是网卡地址: \"zz\")", "\"sent\":0"}},
  };
  return cases;
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

class BadInputE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(FreshDir("badinput"));
    fs::create_directories(*root_ / "home");
    std::ofstream(*root_ / "home" / "f.txt") << "hello";
    // Headless, with a home and an upload folder of the test's own.
    const char* display = ::getenv("DISPLAY");
    const std::optional<std::string> savedDisplay =
        display ? std::optional<std::string>(display) : std::nullopt;
    const char* home = ::getenv("HOME");
    const std::optional<std::string> savedHome =
        home ? std::optional<std::string>(home) : std::nullopt;
    ::unsetenv("DISPLAY");
    ::setenv("HOME", (*root_ / "home").c_str(), 1);
    ::setenv("CORVANE_UPLOAD_DIR", (*root_ / "up").c_str(), 1);
    host_ = new HostProcess(*root_ / "host", {"-pin", kPin});
    ::unsetenv("CORVANE_UPLOAD_DIR");
    if (savedHome) ::setenv("HOME", savedHome->c_str(), 1);
    if (savedDisplay) ::setenv("DISPLAY", savedDisplay->c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete host_;
    fs::remove_all(*root_);
    delete root_;
  }

  static fs::path* root_;
  static HostProcess* host_;
};
fs::path* BadInputE2E::root_ = nullptr;
HostProcess* BadInputE2E::host_ = nullptr;

TEST_F(BadInputE2E, EachIsAnsweredOrDroppedAndTheConnectionGoesOn) {
  ASSERT_GT(host_->port(), 0) << host_->banner_failure();
  auto s = client::Session::Connect(testing::DeviceOptions(host_->port(), *root_ / "dev", kPin));
  ASSERT_TRUE(s) << s.error().text << host_->Stderr();
  auto& session = **s;
  const std::string home = (*root_ / "home").string();

  int n = 0;
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::string id = "bad-" + std::to_string(++n);
    ASSERT_TRUE(session.Send(c.type, id, protocol::RawJson{c.payload.value_or("")}));
    std::optional<Fence> fence;
    const std::string fenceId = "fence-" + std::to_string(n);
    if (c.answerType.empty()) {
      fence = FenceFor(c.type);
      ASSERT_TRUE(session.Send(fence->type, fenceId, protocol::RawJson{fence->payload}));
    }
    const std::string pingId = "ping-" + std::to_string(n);
    ASSERT_TRUE(session.Send("ping", pingId, protocol::RawJson{R"({"t":1})"}));

    std::optional<protocol::Envelope> answer, fenceAnswer, pong;
    std::vector<std::string> strays;
    while (!pong || (fence ? !fenceAnswer : !answer)) {
      auto e = session.ReadEnvelope(std::chrono::seconds(10));
      ASSERT_TRUE(e) << "connection unusable: " << e.error().text << "\n" << host_->Stderr();
      if (e->request_id == pingId) {
        pong = *e;
      } else if (e->request_id == fenceId) {
        fenceAnswer = *e;
      } else if (e->request_id == id ||
                 (!fence && c.answerType == "file_result" && e->type == "file_result")) {
        answer = *e;
      } else if (e->type == "file_result" && fence &&
                 e->payload.text.find("\"upload_id\":\"fence\"") != std::string::npos) {
        fenceAnswer = *e;  // file_result carries no request_id
      } else {
        strays.push_back(e->type + " " + e->payload.text);
      }
    }
    EXPECT_EQ(pong->type, "pong");
    EXPECT_THAT(strays, ::testing::IsEmpty());
    if (fence) {
      EXPECT_FALSE(answer) << answer->type << " " << answer->payload.text;
      EXPECT_EQ(fenceAnswer->type, fence->answerType) << fenceAnswer->payload.text;
    } else {
      EXPECT_EQ(answer->type, c.answerType) << answer->payload.text;
      for (const auto& want : c.answerHolds) {
        EXPECT_THAT(answer->payload.text, ::testing::HasSubstr(Replace(want, "HOME", home)));
      }
    }
  }
  // No dropped chunk left a file: only the fences' uploads are there.
  std::vector<std::string> stored;
  for (const auto& e : fs::directory_iterator(*root_ / "up")) {
    stored.push_back(e.path().filename().string());
  }
  for (const auto& name : stored) EXPECT_THAT(name, ::testing::StartsWith("fence")) << name;
}

}  // namespace
}  // namespace corvane
