// Dictated prompts: into terminal sessions (paste, pause, Enter; the
// refusals), recordings, and typing into windows.
#include "agent/agent_voice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <thread>

#include "agent/fake_pty.h"
#include "conn/dispatch.h"
#include "conn/fake_session.h"
#include "conn/task_pool.h"
#include "platform/input_injector.h"
#include "platform/lock_state.h"
#include "platform/provider.h"
#include "platform/typing_inspector.h"
#include "protocol/json.h"
#include "pty/agent_screen.h"
#include "pty/prompt.h"
#include "pty/session.h"

namespace corvane::agent {
namespace {

namespace asio = boost::asio;
using corvane::testing::FakePtyState;
using corvane::testing::FakeSession;
using corvane::testing::FakeTerminals;
using std::chrono::milliseconds;

// Waits until the session's status reads `want` (the reading thread has
// taken the scripted output in).
bool WaitStatus(const pty::Session& s, std::string_view want) {
  // Polls instead of waiting on a condition, giving up after ten seconds, so a status that never
  // comes fails the test rather than hanging it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (s.Info().ai_status == want) return true;
    std::this_thread::yield();
  }
  return false;
}

// One object plays the provider and the three platform parts it hands out, so a test sets plain
// fields and reads back what was typed. With hasTyping false there is no inspector at all, which
// differs from an inspector that reports an empty target.
class FakeDesktop final : public platform::Provider,
                          public platform::LockState,
                          public platform::InputInjector,
                          public platform::TypingInspector {
 public:
  bool locked = false;
  bool hasTyping = false;
  std::string typingTarget;
  std::string failInject;
  std::vector<protocol::InputEvent> injected;

  platform::InputInjector* input() override { return this; }
  platform::LockState* lockState() override { return this; }
  platform::TypingInspector* typingInspector() override { return hasTyping ? this : nullptr; }

  platform::ScreenLockStatus LockStatus() override { return {false, locked, "u"}; }
  Result<bool> UnlockScreen(const std::string&, bool) override { return false; }
  Result<> InjectInput(const protocol::InputEvent& ev) override {
    // A failing injection returns before it is recorded, so injected holds only events that were
    // accepted.
    if (!failInject.empty()) return Fail(failInject);
    injected.push_back(ev);
    return {};
  }
  std::string TypingTarget(std::uint32_t) override { return typingTarget; }
};

class AgentVoiceTest : public ::testing::Test {
 protected:
  // The services are filled in before the feature is built from the context that carries them. The
  // 20 ms replaces the feature's usual pause between paste and Enter, to keep the tests quick.
  AgentVoiceTest() {
    services_.pool = &pool_;
    services_.terminals = terms_.manager.get();
    services_.provider = &desktop_;
    conn::FeatureContext ctx{*session_, router_, services_};
    feature_ = std::make_unique<AgentVoiceFeature>(ctx, milliseconds(20));
  }
  // Closes the feature while the router, pool, terminals and desktop it was built on still exist.
  ~AgentVoiceTest() override { feature_->close(); }

  // Sends one agent_voice and answers the result it got.
  protocol::AgentVoiceResult Voice(const protocol::AgentVoice& v) {
    // Remembers how many messages were sent so far, so that exactly one new message can be
    // demanded for each prompt, even when a test calls Voice many times on the same session.
    const std::size_t before = session_->sent().size();
    protocol::Envelope env{"agent_voice", "rid-1", protocol::RawJson{protocol::ToJson(v)}};
    corvane::testing::DispatchAndRun(ioc_, router_, *session_, env);
    auto sent = session_->sent();
    EXPECT_EQ(sent.size(), before + 1);
    // Leaves with an empty result when the count is off: the last message could then belong to an
    // earlier prompt, or the list could be empty and back() undefined.
    if (sent.size() != before + 1) return {};
    EXPECT_EQ(sent.back().type, "agent_voice_result");
    EXPECT_EQ(sent.back().requestId, "");  // the result names the prompt by its id
    auto res = protocol::FromJson<protocol::AgentVoiceResult>(sent.back().payload);
    EXPECT_TRUE(res.has_value());
    return res ? *res : protocol::AgentVoiceResult{};
  }

  protocol::AgentVoice SessionPrompt(const std::string& sessionID, const std::string& text) {
    protocol::AgentVoice v;
    v.id = "v1";
    v.session_id = sessionID;
    v.text = text;
    return v;
  }

  // Declaration order matters: the router is built on the pool, and feature_ comes last so that it
  // is destroyed before everything it uses.
  asio::io_context ioc_;
  conn::TaskPool pool_{2};
  conn::Router router_{pool_};
  FakeTerminals terms_;
  FakeDesktop desktop_;
  conn::Services services_;
  std::shared_ptr<FakeSession> session_ = std::make_shared<FakeSession>(ioc_);
  std::unique_ptr<AgentVoiceFeature> feature_;
};

// The text is flattened before it is sent: the line break and the double space each become one
// space and the final tab goes, so no line break inside the prompt can act as Enter. The escape
// sequences around it are the terminal's bracketed paste marks, and Enter follows as a write of
// its own.
TEST_F(AgentVoiceTest, PromptReachesAnIdleAgentAsOnePasteThenEnter) {
  auto s = terms_.Create("claude");
  ASSERT_TRUE(s);
  auto st = terms_.last;
  ASSERT_EQ(s->Info().ai_status, "idle");
  auto res = Voice(SessionPrompt(s->id(), "fix\nthe  bug\t"));
  EXPECT_EQ(res, (protocol::AgentVoiceResult{.id = "v1", .ok = true}));
  auto w = st->Writes();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].bytes, "\x1b[200~fix the bug\x1b[201~");
  EXPECT_EQ(w[1].bytes, "\r");
  EXPECT_GE(w[1].at - w[0].at, milliseconds(20));  // the feature's pause, shortened here
}

// Sets up one session for each state that matters, then runs every refusal against them.
// terms_.last has to be copied right after a Create, because the next Create replaces it.
TEST_F(AgentVoiceTest, RefusalsAndRecordings) {
  auto plain = terms_.Create("");
  auto shellPreset = terms_.Create("shell");
  auto busy = terms_.Create("codex");
  auto busySt = terms_.last;
  auto ended = terms_.Create("claude");
  auto endedSt = terms_.last;
  auto idle = terms_.Create("claude");
  auto idleSt = terms_.last;
  ASSERT_TRUE(plain && shellPreset && busy && ended && idle);
  // Prints a menu like one an agent shows when it wants permission. The session's reading thread
  // takes it in on its own time, so the test waits for the status before it sends prompts.
  busySt->Print("Do you want to proceed?\r\n❯ 1. Yes\r\n  2. No\r\n");
  ASSERT_TRUE(WaitStatus(*busy, "approval"));
  // End makes the fake report the end of output and lets its Wait return. Without WaitDone, the
  // prompt for the ended session could still meet a running one.
  endedSt->End();
  ASSERT_TRUE(ended->WaitDone(std::chrono::seconds(10)));

  const protocol::Bytes wav(1000, 7);
  struct Case {
    const char* name;
    std::string session;
    std::string text;
    protocol::Bytes audio;
    protocol::AgentVoiceResult want;
  };
  auto fail = [](std::string_view e, bool needText = false) {
    return protocol::AgentVoiceResult{
        .id = "v1", .ok = false, .need_text = needText, .error = std::string(e)};
  };
  // Some rows also fix the order of the checks. A recording to an ended session reports the
  // ending, not that recordings are unsupported, and an oversized one is refused for its size even
  // though pty-999 does not exist. The limit is inclusive: kMaxRecordingBytes passes the size
  // check, one byte more does not.
  const std::vector<Case> cases = {
      {"plain shell", plain->id(), "hello", {}, fail(pty::kNoAgentText)},
      {"shell preset", shellPreset->id(), "hello", {}, fail(pty::kNoAgentText)},
      {"awaiting an answer", busy->id(), "hello", {}, fail(pty::kAwaitingAnswerText)},
      {"ended", ended->id(), "hello", {}, fail(pty::kSessionEndedText)},
      {"nothing said", idle->id(), " \r\n\t", {}, fail(pty::kPromptEmptyText)},
      {"unknown session", "pty-999", "hello", {}, fail(kNoSuchTerminalText)},
      {"recording to a running session", idle->id(), "", wav, fail(pty::kNoRecordingsText, true)},
      {"recording to an ended session", ended->id(), "", wav, fail(pty::kSessionEndedText)},
      {"recording at the limit", idle->id(), "", protocol::Bytes(kMaxRecordingBytes, 1),
       fail(pty::kNoRecordingsText, true)},
      {"recording one byte too long", "pty-999", "", protocol::Bytes(kMaxRecordingBytes + 1, 1),
       fail(kRecordingTooLongText)},
  };
  for (const auto& c : cases) {
    auto v = SessionPrompt(c.session, c.text);
    v.audio = c.audio;
    v.format = "wav";
    EXPECT_EQ(Voice(v), c.want) << c.name;
  }
  // Nothing refused was typed anywhere.
  EXPECT_TRUE(busySt->Writes().empty());
  EXPECT_TRUE(idleSt->Writes().empty());
}

// The backend's error text comes back unchanged as the result's error. A failure while typing into
// a window is different: WindowPrompts expects a lead-in before the text there.
TEST_F(AgentVoiceTest, WriteFailureIsPassedOn) {
  auto s = terms_.Create("claude");
  ASSERT_TRUE(s);
  terms_.last->failWrites = "input/output error";
  EXPECT_EQ(Voice(SessionPrompt(s->id(), "go")),
            (protocol::AgentVoiceResult{.id = "v1", .ok = false, .error = "input/output error"}));
}

// Prompts for a window instead of a session. Typing needs either force or an inspector that names
// a text field; otherwise the result is unsure and nothing is typed.
TEST_F(AgentVoiceTest, WindowPrompts) {
  struct Case {
    const char* name;
    bool locked, hasTyping, force, submit;
    std::string target, failInject, text;
    protocol::AgentVoiceResult want;
    // An empty string means typed but not submitted, so the case of nothing typed needs the
    // separate mark "-".
    std::string typedSubmit;  // "-": nothing typed
  };
  using R = protocol::AgentVoiceResult;
  // The row with nothing said is also locked, yet it expects the error about silence, so empty
  // text is checked before the lock. The forced row asks for submit but gets neither a submitted
  // result nor a submit key, since nobody confirmed that a text field has the focus. Only the row
  // with the known field is submitted, with "enter".
  const std::vector<Case> cases = {
      {"unsure without force", false, false, false, true, "", "", "hi there",
       R{.id = "w", .unsure = true}, "-"},
      {"forced: typed, never submitted", false, false, true, true, "", "", "hi\nthere",
       R{.id = "w", .ok = true}, ""},
      {"locked", true, false, true, false, "", "", "hi", R{.id = "w", .error = "电脑锁着，先解锁"},
       "-"},
      {"nothing said", true, false, true, false, "", "", "  ", R{.id = "w", .error = "没听到说话"},
       "-"},
      {"typing fails", false, false, true, false, "", "boom", "hi",
       R{.id = "w", .error = "没能填进去：boom"}, "-"},
      {"known text field, submitted", false, true, false, true, "AXTextArea", "", "hi",
       R{.id = "w", .ok = true, .submitted = true}, "enter"},
      {"inspector sees no field", false, true, false, true, "", "", "hi",
       R{.id = "w", .unsure = true}, "-"},
  };
  for (const auto& c : cases) {
    desktop_.locked = c.locked;
    desktop_.hasTyping = c.hasTyping;
    desktop_.typingTarget = c.target;
    desktop_.failInject = c.failInject;
    // The desktop is shared by all rows, so earlier events must go before this row's are counted.
    desktop_.injected.clear();
    protocol::AgentVoice v;
    v.id = "w";
    v.window_id = 42;
    v.text = c.text;
    v.audio = {1, 2, 3};  // a recording beside the text is not used
    v.force = c.force;
    v.submit = c.submit;
    EXPECT_EQ(Voice(v), c.want) << c.name;
    if (c.typedSubmit == "-") {
      EXPECT_TRUE(desktop_.injected.empty()) << c.name;
    } else {
      ASSERT_EQ(desktop_.injected.size(), 1u) << c.name;
      const auto& ev = desktop_.injected[0];
      EXPECT_EQ(ev.window_id, 42u);
      EXPECT_EQ(ev.kind, "ime_text");
      // Compares with the cleaned text rather than the raw one, since "hi\nthere" must not reach
      // the window with its line break.
      EXPECT_EQ(ev.text, pty::PromptText(c.text));
      EXPECT_EQ(ev.submit, c.typedSubmit) << c.name;
    }
  }
}

// The payload is an array that is never closed. A result names its prompt by the id inside the
// payload, so here there is no id to answer to and nothing is sent.
TEST_F(AgentVoiceTest, UndecodablePayloadIsDropped) {
  protocol::Envelope env{"agent_voice", "r", protocol::RawJson{"[1,2"}};
  corvane::testing::DispatchAndRun(ioc_, router_, *session_, env);
  EXPECT_TRUE(session_->sent().empty());
}

// The session's own SendPrompt waits the full pause on its caller's thread.
TEST(SendPrompt, EnterFollowsThePasteAfterThePause) {
  FakeTerminals terms;
  auto s = terms.Create("gemini");
  ASSERT_TRUE(s);
  // SendPrompt returns only after paste, pause and Enter, so both writes can be read at once
  // without waiting.
  ASSERT_TRUE(s->SendPrompt("run the tests"));
  auto w = terms.last->Writes();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].bytes, "\x1b[200~run the tests\x1b[201~");
  EXPECT_EQ(w[1].bytes, "\r");
  EXPECT_GE(w[1].at - w[0].at, pty::kPromptSubmitDelay);
  EXPECT_EQ(s->SendVoice({1}, ".wav").error().text, pty::kNoRecordingsText);
}

}  // namespace
}  // namespace corvane::agent
