// Clipboard sharing through a fake clipboard: "clipboard_get" and an
// incoming "clipboard_sync" through the family, the streams' watcher rules
// one check at a time, and the watcher of real window streams.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clipboard/clipboard_feature.h"
#include "clipboard/sharing.h"
#include "conn/dispatch.h"
#include "conn/fake_session.h"
#include "conn/services.h"
#include "conn/task_pool.h"
#include "platform/fake_provider.h"
#include "protocol/json.h"
#include "streams/window_streams.h"

namespace corvane::clipboard {
namespace {

namespace asio = boost::asio;
using corvane::testing::FakeClipboard;
using corvane::testing::FakeProvider;
using corvane::testing::FakeSession;
using Sent = FakeSession::Sent;

std::string Sync(const std::string& text, bool off = false) {
  return protocol::ToJson(protocol::ClipboardPayload{.text = text, .off = off});
}

const std::string kLimit(kMaxClipboardText, 'x');
const std::string kOverLimit(kMaxClipboardText + 1, 'x');

// One connection's loop, router, provider and services, as the features see
// them.
class ConnectionTest : public ::testing::Test {
 protected:
  ConnectionTest() {
    services_.provider = &provider_;
    services_.pool = &pool_;
    services_.clipOff = &off_;
  }

  asio::io_context ioc_;
  conn::TaskPool pool_{2};
  conn::Router router_{pool_};
  FakeProvider provider_;
  std::atomic<bool> off_{false};
  conn::Services services_;
  std::shared_ptr<FakeSession> session_ = std::make_shared<FakeSession>(ioc_);
};

class FamilyTest : public ConnectionTest {
 protected:
  FamilyTest() {
    conn::FeatureContext ctx{*session_, router_, services_};
    feature_ = std::make_unique<ClipboardFeature>(ctx);
  }

  void Dispatch(const std::string& type, const std::string& rid, const std::string& payload) {
    corvane::testing::DispatchAndRun(ioc_, router_, *session_,
                                     protocol::Envelope{type, rid, protocol::RawJson{payload}});
  }
  // The answer to one "clipboard_get".
  std::string Get() {
    const auto before = session_->sent().size();
    Dispatch("clipboard_get", "g", "");
    auto sent = session_->sentSince(before);
    EXPECT_EQ(sent.size(), 1u);
    if (sent.size() != 1) return {};
    EXPECT_EQ(sent[0].type, "clipboard_sync");
    EXPECT_EQ(sent[0].requestId, "g");
    return sent[0].payload;
  }

  std::unique_ptr<ClipboardFeature> feature_;
};

TEST_F(FamilyTest, GetAnswersTheHostTextWhenItIsOneToShare) {
  struct Case {
    std::string name;
    std::optional<std::string> host;  // none: the clipboard holds no text
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"text", "héllo 你好\nzwei", Sync("héllo 你好\nzwei")},
      {"exactly the limit", kLimit, Sync(kLimit)},
      {"one byte over", kOverLimit, Sync("")},
      {"no text (an image or files)", std::nullopt, Sync("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.host) {
      provider_.SetClipboard(*c.host);
    } else {
      provider_.ClearClipboard();
    }
    EXPECT_EQ(Get(), c.answer);
    // Asking again answers the same: a get does not consume the change.
    EXPECT_EQ(Get(), c.answer);
  }
}

TEST_F(FamilyTest, SyncWritesShareableTextsOnlyAndNeverAnswers) {
  struct Case {
    std::string name;
    std::string payload;
    std::vector<std::string> writes;
  };
  const std::vector<Case> cases = {
      {"lines stay LF", Sync("a\nb"), {"a\nb"}},
      {"empty is ignored", Sync(""), {}},
      {"exactly the limit", Sync(kLimit), {kLimit}},
      {"one byte over", Sync(kOverLimit), {}},
      {"an incoming off has no effect", Sync("z", true), {"z"}},
      {"no payload at all", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = provider_.ClipboardWrites().size();
    Dispatch("clipboard_sync", "s", c.payload);
    const auto all = provider_.ClipboardWrites();
    EXPECT_EQ(
        std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
        c.writes);
  }
  EXPECT_TRUE(session_->sent().empty());
}

TEST_F(FamilyTest, AClientsOwnTextIsNotReadBack) {
  provider_.SetClipboard("from the host");
  Dispatch("clipboard_sync", "", Sync("from the phone"));
  EXPECT_EQ(provider_.ClipboardWrites(), std::vector<std::string>{"from the phone"});
  EXPECT_EQ(Get(), Sync(""));
  // The next copy on the host is read again.
  provider_.SetClipboard("copied later");
  EXPECT_EQ(Get(), Sync("copied later"));
}

TEST_F(FamilyTest, AFailedWriteIsNotToldAndLeavesTheClipboard) {
  provider_.SetClipboard("before");
  provider_.Fail(FakeProvider::Op::kWriteClipboard, "剪贴板被别的程序占着");
  Dispatch("clipboard_sync", "", Sync("lost"));
  EXPECT_EQ(provider_.ClipboardWrites(), std::vector<std::string>{"lost"});
  EXPECT_TRUE(session_->sent().empty());
  EXPECT_EQ(Get(), Sync("before"));
}

TEST_F(FamilyTest, SwitchedOffGetAnswersOffAndSyncIsIgnored) {
  provider_.SetClipboard("secret");
  off_ = true;
  EXPECT_EQ(Get(), R"({"text":"","off":true})");
  Dispatch("clipboard_sync", "", Sync("from the phone"));
  EXPECT_TRUE(provider_.ClipboardWrites().empty());
  off_ = false;
  EXPECT_EQ(Get(), Sync("secret"));
}

TEST_F(FamilyTest, AHostWithoutAClipboardAnswersEmptyText) {
  provider_.SetClipboard("unreachable");
  provider_.Drop(FakeProvider::Part::kClipboard);
  EXPECT_EQ(Get(), Sync(""));
  Dispatch("clipboard_sync", "", Sync("x"));
  EXPECT_TRUE(provider_.ClipboardWrites().empty());
}

// ---- the watcher, one check at a time ----

TEST(ClipboardWatchTest, PushesEachChangeByAnotherProgramOnce) {
  FakeClipboard clip;
  std::atomic<bool> off{false};
  clip.SetClipboard("already there");
  ClipboardWatch w(&clip, &off);
  EXPECT_EQ(w.Check(), std::nullopt) << "the text present at start is not sent";

  struct Step {
    std::string name;
    std::function<void()> change;
    std::optional<std::string> pushed;
  };
  const std::vector<Step> steps = {
      {"a copy", [&] { clip.SetClipboard("one"); }, "one"},
      {"nothing new", [] {}, std::nullopt},
      {"the same text copied again", [&] { clip.SetClipboard("one"); }, "one"},
      {"the host's own write", [&] { (void)clip.WriteClipboard("mine"); }, std::nullopt},
      {"only an image", [&] { clip.ClearClipboard(); }, std::nullopt},
      {"one byte over the limit", [&] { clip.SetClipboard(kOverLimit); }, std::nullopt},
      {"exactly the limit", [&] { clip.SetClipboard(kLimit); }, kLimit},
      {"a copy while off", [&] { off = true, clip.SetClipboard("hidden"); }, std::nullopt},
      {"switched on again: the missed change stays missed", [&] { off = false; }, std::nullopt},
      {"a copy after", [&] { clip.SetClipboard("two"); }, "two"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    s.change();
    EXPECT_EQ(w.Check(), s.pushed);
  }
}

TEST(ClipboardWatchTest, WatchersKeepTheirOwnNumbers) {
  FakeClipboard clip;
  ClipboardWatch a(&clip, nullptr);
  clip.SetClipboard("first");
  ClipboardWatch b(&clip, nullptr);  // started after the copy
  EXPECT_EQ(a.Check(), "first");
  EXPECT_EQ(b.Check(), std::nullopt);
  clip.SetClipboard("second");
  EXPECT_EQ(a.Check(), "second");
  EXPECT_EQ(b.Check(), "second");
}

TEST(ClipboardWatchTest, NoClipboardWatchesNothing) {
  ClipboardWatch w(nullptr, nullptr);
  EXPECT_EQ(w.Check(), std::nullopt);
}

// ---- the watcher of real window streams ----

class StreamWatchTest : public ConnectionTest {
 protected:
  StreamWatchTest() {
    provider_.SetWindows({protocol::WindowInfo{.window_id = 5, .pid = 0},
                          protocol::WindowInfo{.window_id = 6, .pid = 77}});
    conn::FeatureContext ctx{*session_, router_, services_};
    streams_ = streams::WindowStreams::Make(
        ctx, [](std::function<void()> fn) { fn(); });  // starts run at once
  }
  ~StreamWatchTest() override { streams_->close(); }

  void Dispatch(const std::string& type, const std::string& payload) {
    corvane::testing::DispatchPolling(ioc_, router_, *session_,
                                      {type, "", protocol::RawJson{payload}});
  }
  std::vector<Sent> Pushes() const {
    std::vector<Sent> out;
    for (auto& s : session_->sent()) {
      if (s.type == "clipboard_sync") out.push_back(s);
    }
    return out;
  }
  // Runs the connection's loop until `n` pushes came (or a generous bound of
  // the watchers' ticks passed).
  void RunUntilPushes(std::size_t n) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Pushes().size() < n && std::chrono::steady_clock::now() < give_up) {
      ioc_.restart();
      ioc_.run_for(std::chrono::milliseconds(50));
    }
  }

  std::shared_ptr<streams::WindowStreams> streams_;
};

TEST_F(StreamWatchTest, EveryStartedStreamPushesEachChangeWithoutRequestId) {
  provider_.SetClipboard("before the streams");
  // A window of no known process and a display watch the clipboard too (a
  // pop-up watch needs a process; the clipboard watch does not).
  Dispatch("start_window_stream", R"({"window_id":5})");
  Dispatch("start_window_stream", R"({"window_id":2147483649,"add":true})");
  ASSERT_EQ(streams_->windows().size(), 2u);
  // Nothing was on its way for the text already there: it is the first push
  // the two watchers make only after the copy below.
  provider_.SetClipboard("copied");
  RunUntilPushes(2);
  EXPECT_EQ(Pushes(), (std::vector<Sent>{{"clipboard_sync", "", Sync("copied")},
                                         {"clipboard_sync", "", Sync("copied")}}));
}

}  // namespace
}  // namespace corvane::clipboard
