// "input_event" through a connection's router: events reach the injector in
// order, a failed injection (a window that has gone) ends nothing, and a
// left click in a window is followed by "text_focus" where the host can
// tell text fields.
#include "desktop/input.h"

#include <gtest/gtest.h>

#include "desktop_fixture.h"
#include "protocol/message_types.h"

namespace corvane::desktop::testing {
namespace {

protocol::InputEvent Ev(std::string kind, std::uint32_t window = 5, std::int64_t button = 0) {
  return {.window_id = window, .kind = std::move(kind), .rx = 0.25, .ry = 0.75, .button = button};
}

class InputTest : public DesktopTest {
 protected:
  Conn& conn_ = Connect<Input>();
};

TEST_F(InputTest, EventsReachTheInjectorInTheOrderSent) {
  std::vector<protocol::InputEvent> evs = {
      Ev("mouse_move"),
      Ev("mouse_down"),
      Ev("mouse_up"),
      {.window_id = 5, .kind = "ime_text", .text = "é中"},
      {.window_id = 5, .kind = "key_shortcut", .key = "q", .modifiers = {"cmd"}}};
  for (const auto& e : evs) Send(conn_, protocol::msg::kInputEvent, "", e);
  EXPECT_EQ(fake_.Inputs(), evs);
  EXPECT_TRUE(conn_.session->sent().empty());  // input is not answered
}

TEST_F(InputTest, AFailedInjectionIsNotAnsweredAndLaterEventsStillGo) {
  fake_.Fail(FakeOp::kInjectInput, "窗口 5 不在了");
  Send(conn_, protocol::msg::kInputEvent, "r1", Ev("mouse_down"));
  fake_.Succeed(FakeOp::kInjectInput);
  Send(conn_, protocol::msg::kInputEvent, "r2", Ev("mouse_down", 6));
  EXPECT_EQ(fake_.Inputs().size(), 2u);
  EXPECT_TRUE(conn_.session->sent().empty());
  EXPECT_FALSE(conn_.session->closed());
}

TEST_F(InputTest, WithoutAnInjectorEventsAreDropped) {
  fake_.Drop(FakeProvider::Part::kInput);
  provider_.withFocus = true;
  Send(conn_, protocol::msg::kInputEvent, "", Ev("mouse_up"));
  EXPECT_TRUE(conn_.session->sent().empty());
  EXPECT_TRUE(provider_.focus.Asks().empty());
}

TEST_F(InputTest, AnUndecodableEventIsDropped) {
  for (std::string bad : {"[]", "\"mouse_down\"", R"({"window_id":"five"})", "{"}) {
    Dispatch(conn_, protocol::msg::kInputEvent, "", bad);
  }
  EXPECT_TRUE(fake_.Inputs().empty());
}

TEST_F(InputTest, TextFocusFollowsALeftClickInAWindow) {
  struct Case {
    std::string name;
    protocol::InputEvent ev;
    bool inspector;
    platform::FocusInspector::Answer answer;
    bool wantAsk;
    std::string wantSent;  // the "text_focus" payload, empty for none
  };
  const Case cases[] = {
      {"left_up_editable",
       Ev("mouse_up"),
       true,
       {true, true},
       true,
       R"({"window_id":5,"editable":true})"},
      {"left_up_not_editable",
       Ev("mouse_up"),
       true,
       {false, true},
       true,
       R"({"window_id":5,"editable":false})"},
      {"inspector_cannot_tell", Ev("mouse_up"), true, {true, false}, true, ""},
      {"right_button", Ev("mouse_up", 5, 1), true, {true, true}, false, ""},
      {"no_window", Ev("mouse_up", 0), true, {true, true}, false, ""},
      {"mouse_down", Ev("mouse_down"), true, {true, true}, false, ""},
      {"no_inspector", Ev("mouse_up"), false, {true, true}, false, ""},
  };
  for (const auto& c : cases) {
    auto& conn = Connect<Input>();
    provider_.withFocus = c.inspector;
    provider_.focus.answer = c.answer;
    const std::size_t asksBefore = provider_.focus.Asks().size();
    Send(conn, protocol::msg::kInputEvent, "r", c.ev);
    const auto asks = provider_.focus.Asks();
    ASSERT_EQ(asks.size(), asksBefore + (c.wantAsk ? 1 : 0)) << c.name;
    if (c.wantAsk) {
      EXPECT_EQ(asks.back(), (FakeFocus::Ask{5, 0.25, 0.75})) << c.name;
    }
    if (c.wantSent.empty()) {
      EXPECT_TRUE(conn.session->sent().empty()) << c.name;
    } else {
      EXPECT_EQ(conn.session->sent(), (std::vector<Sent>{{"text_focus", "", c.wantSent}}))
          << c.name;
    }
  }
}

TEST_F(InputTest, NoTextFocusAfterTheConnectionClosed) {
  provider_.withFocus = true;
  // The click is injected; the connection closes before the check runs.
  auto env = std::make_shared<protocol::Envelope>(protocol::Envelope{
      protocol::msg::kInputEvent, "", protocol::RawJson{protocol::ToJson(Ev("mouse_up"))}});
  asio::co_spawn(
      ioc_,
      [this, env]() -> asio::awaitable<void> {
        co_await conn_.router->dispatch(*conn_.session, *env);
        conn_.session->close();
      },
      asio::detached);
  ioc_.run();
  EXPECT_EQ(fake_.Inputs().size(), 1u);
  EXPECT_TRUE(provider_.focus.Asks().empty());
}

}  // namespace
}  // namespace corvane::desktop::testing
