// The reader's rules: case-insensitive names, last duplicate wins, unknown
// members ignored, null and missing leave zero, wrong kinds fail.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "protocol/json.h"
#include "protocol/messages.h"
#include "protocol/records.h"

namespace corvane::protocol {
namespace {

TEST(JsonRead, MemberNamesIgnoreCaseAndLastDuplicateWins) {
  auto r = FromJson<FrameAckPayload>(
      R"({"WINDOW_ID":5,"Frame_Seq":2,"sent_ts_us":3,"byte_length":4,"frame_seq":9,"x":[1]})");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(*r, (FrameAckPayload{5, 9, 3, 4}));

  auto c = FromJson<WebRTCCandidatePayload>(R"({"candidate":"a","SDPMID":"0","sdpmlineindex":1})");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->sdpMid, "0");
  EXPECT_EQ(c->sdpMLineIndex, 1);
}

TEST(JsonRead, MissingAndNullLeaveZero) {
  auto r =
      FromJson<WindowInfo>(R"({"title":null,"bounds":null,"original_bounds":null,"pid":null})");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(*r, WindowInfo{});

  auto c = FromJson<WebRTCCandidatePayload>(R"({"candidate":"a","sdpMid":""})");
  ASSERT_TRUE(c.has_value());
  ASSERT_TRUE(c->sdpMid.has_value());
  EXPECT_EQ(*c->sdpMid, "");
  EXPECT_FALSE(c->sdpMLineIndex.has_value());
}

TEST(JsonRead, WrongKindsFail) {
  const char* bad[] = {
      R"({"window_id":"5"})",                    // string into integer
      R"({"window_id":1.5})",                    // fraction into integer
      R"({"window_id":-1})",                     // negative into unsigned
      R"({"window_id":4294967296})",             // beyond uint32
      R"({"frame_seq":true})",                   // bool into integer
      R"({"sent_ts_us":1e30})",                  // beyond uint64
      R"({"byte_length":9223372036854775808})",  // beyond int64
      R"([1,2])",                                // array into record
      R"("x")",                                  // string into record
  };
  for (const char* text : bad) {
    EXPECT_FALSE(FromJson<FrameAckPayload>(text).has_value()) << text;
  }
  EXPECT_FALSE(FromJson<TermAttachRequest>(R"({"cols":65536})").has_value());
  EXPECT_FALSE(FromJson<ClipboardPayload>(R"({"off":1})").has_value());
  EXPECT_FALSE(FromJson<ClipboardPayload>(R"({"text":5})").has_value());
  EXPECT_FALSE(FromJson<StreamStats>(R"({"fps":"1"})").has_value());
  EXPECT_FALSE(FromJson<StreamStats>(R"({"fps":1e400})").has_value());
  EXPECT_FALSE(FromJson<GetThumbnailsRequest>(R"({"window_ids":{}})").has_value());
  EXPECT_FALSE(FromJson<GetThumbnailsRequest>(R"({"window_ids":[1,"2"]})").has_value());

  auto e = FromJson<StateSnapshot>(R"({"apps":[{"windows":[{"bounds":{"x":"1"}}]}]})");
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().text,
            "json: cannot decode string into float64 (at apps[0].windows[0].bounds.x)");
}

TEST(JsonRead, IntegralFloatsAndBoundaries) {
  auto r = FromJson<FrameAckPayload>(
      R"({"window_id":4294967295,"frame_seq":5.0,"sent_ts_us":18446744073709551615,"byte_length":-9223372036854775808})");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(*r, (FrameAckPayload{4294967295u, 5, 18446744073709551615ull, INT64_MIN}));
  auto s = FromJson<StreamStats>(R"({"fps":30,"kb_per_frame":1e2,"delivery_ms":-0.5})");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->fps, 30);
  EXPECT_EQ(s->kb_per_frame, 100);
  EXPECT_EQ(s->delivery_ms, -0.5);
}

TEST(JsonRead, BytesStrictBase64) {
  auto r = FromJson<PortData>(R"({"stream_id":"s","data":"aGk="})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->data, (Bytes{'h', 'i'}));
  EXPECT_TRUE(FromJson<PortData>(R"({"data":""})").value().data.empty());
  EXPECT_TRUE(FromJson<PortData>(R"({"data":null})").value().data.empty());
  for (const char* bad : {R"({"data":"aGk"})", R"({"data":"aG k="})", R"({"data":"a-_="})",
                          R"({"data":"aGl="})", R"({"data":5})"}) {
    EXPECT_FALSE(FromJson<PortData>(bad).has_value()) << bad;
  }
}

TEST(JsonRead, InvalidUtf8Accepted) {
  std::string text =
      "{\"text\":\"a\xff\xfe"
      "b\"}";
  auto r = FromJson<ClipboardPayload>(text);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->text,
            "a\xff\xfe"
            "b");
  EXPECT_EQ(ToJson(*r), R"({"text":"a\ufffd\ufffdb"})");
}

TEST(JsonRead, LoneSurrogateEscapesReadAsReplacement) {
  struct Case {
    const char* in;
    std::string want;
  };
  const Case cases[] = {
      {R"("a\ud800b")", "a\uFFFDb"},    {R"("\udc00")", "\uFFFD"},
      {R"("\ud800\u0041")", "\uFFFDA"}, {R"("\ud800\ud83d\ude00")", "\uFFFD\U0001F600"},
      {R"("\\ud800")", "\\ud800"},  // an escaped backslash, not an escape
  };
  for (const auto& c : cases) {
    auto r = FromJson<std::string>(c.in);
    ASSERT_TRUE(r.has_value()) << c.in;
    EXPECT_EQ(*r, c.want) << c.in;
  }
  auto mixed = FromJson<std::vector<std::string>>(R"(["\\ud800","\ud800"])");
  ASSERT_TRUE(mixed.has_value());
  EXPECT_EQ(*mixed, (std::vector<std::string>{"\\ud800", "\uFFFD"}));
  EXPECT_FALSE(FromJson<std::string>(R"("\ud800)").has_value());
}

TEST(JsonRead, SyntaxAndDepthLimits) {
  EXPECT_FALSE(FromJson<ClipboardPayload>("").has_value());
  EXPECT_FALSE(FromJson<ClipboardPayload>(R"({"text":"a"} x)").has_value());
  EXPECT_FALSE(FromJson<ClipboardPayload>(R"({"text":"a",})").has_value());
  EXPECT_FALSE(FromJson<ClipboardPayload>(R"({"text":"a"/*c*/})").has_value());
  EXPECT_TRUE(FromJson<ClipboardPayload>(" {\"text\":\"a\"}\n ").has_value());
  std::string deep(64, '[');
  deep += std::string(64, ']');
  EXPECT_TRUE(FromJson<RawJson>(deep).has_value());
  std::string tooDeep(65, '[');
  tooDeep += std::string(65, ']');
  EXPECT_FALSE(FromJson<RawJson>(tooDeep).has_value());
  std::string hostile(100000, '[');
  EXPECT_FALSE(FromJson<RawJson>(hostile).has_value());
}

TEST(JsonRead, RawJsonKeepsTheValue) {
  auto r = FromJson<RawJson>(R"( {"t" : 5, "s":"<\u00e9>", "f":[0.1, 1E21, null]} )");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->text, "{\"t\":5,\"s\":\"\\u003c\u00e9\\u003e\",\"f\":[0.1,1e+21,null]}");
}

TEST(JsonRead, RoundTripOfRecords) {
  StateSnapshot s;
  s.host.host_id = "h";
  s.host.has_gui = true;
  s.host.wake = {{"aa:bb", "", true}};
  AppEntry app{.id = "a",
               .name = "App",
               .category = "editor",
               .installed_gui = true,
               .installed_cli = false,
               .running_gui = true};
  WindowInfo w;
  w.window_id = 0x80000063u;
  w.title = "t\u2028<>&\"";
  w.bounds = {0.1, -2.5, 1920, 1080};
  w.original_bounds = Rect{1, 2, 3, 4};
  app.windows = {w, w};
  s.apps = {app};
  s.sessions = {TermSessionInfo{"s", "", "t", "c", "/", 80, 24, true, -1, 1700000000, 2, "", ""}};
  s.displays = {{1, "d", true, {0, 0, 10, 10}}};
  std::string j = ToJson(s);
  auto back = FromJson<StateSnapshot>(j);
  ASSERT_TRUE(back.has_value()) << back.error().text;
  EXPECT_EQ(*back, s);
  auto back2 = FromJson<StateSnapshot>(ToJsonIndent(s));
  ASSERT_TRUE(back2.has_value());
  EXPECT_EQ(*back2, s);
}

TEST(JsonRead, Maps) {
  auto m = FromJson<std::map<std::string, int>>(R"({"b":2,"a":1,"A":3})");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->size(), 3u);
  EXPECT_EQ(m->at("A"), 3);
}

}  // namespace
}  // namespace corvane::protocol
