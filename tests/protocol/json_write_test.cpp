// The writer's wire rules: order, omission, null lists, escaping, floats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>

#include "protocol/json.h"
#include "protocol/messages.h"
#include "protocol/records.h"

namespace corvane::protocol {
namespace {

TEST(JsonWrite, EscapesLikeTheWireRules) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\x08\x0c\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"\x7f", "\"\x7f\""},
      {"\u2028|\u2029", R"("\u2028|\u2029")"},
      {"h\u00e9 \u4e2d \U0001F600", "\"h\u00e9 \u4e2d \U0001F600\""},
      // Invalid UTF-8: each offending byte becomes one replacement.
      {"a\xffz", R"("a\ufffdz")"},
      {"\xc3", R"("\ufffd")"},
      {"\xe2\x82z", R"("\ufffd\ufffdz")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xf0\x9f\x98", R"("\ufffd\ufffd\ufffd")"},            // truncated 4-byte sequence
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToJson(c.in), c.want) << c.in;
  }
}

TEST(JsonWrite, FloatsInShortestGoForm) {
  struct Case {
    double in;
    const char* want;
  };
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {3, "3"},
      {0.1, "0.1"},
      {-0.5, "-0.5"},
      {123456789.123, "123456789.123"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.25e-10, "1.25e-10"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToJson(c.in), c.want);
    auto back = FromJson<double>(c.want);
    ASSERT_TRUE(back.has_value()) << c.want;
    EXPECT_EQ(*back, c.in) << c.want;
  }
}

// Every finite double comes back bit for bit, also where a fast but
// imprecise text-to-double conversion would be one unit off.
TEST(JsonWrite, RandomFloatsRoundTripExactly) {
  std::mt19937_64 rng(3);
  int checked = 0;
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    std::string text = ToJson(d);
    auto back = FromJson<double>(text);
    ASSERT_TRUE(back.has_value()) << text;
    ASSERT_EQ(std::memcmp(&*back, &d, sizeof d), 0) << text;
    ++checked;
  }
  EXPECT_GT(checked, 19000);
  for (const char* text : {"1.3927926388013963e-143", "5.409760742964738e+124",
                           "6.689921856898562e-217", "-2.128409656321987e-239"}) {
    EXPECT_EQ(ToJson(FromJson<double>(text).value()), text);
  }
}

TEST(JsonWrite, NonFiniteFloatIsAnEncodingError) {
  StreamStats s;
  s.fps = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(TryToJson(s).has_value());
  EXPECT_EQ(ToJson(s), "");
  s.fps = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(TryToJson(s).has_value());
  s.fps = 30;
  EXPECT_EQ(*TryToJson(s),
            R"({"fps":30,"kb_per_frame":0,"delivery_ms":0,"width":0,"height":0,"direct":false})");
}

TEST(JsonWrite, IntegersAtTheirLimits) {
  FrameAckPayload a{0xFFFFFFFFu, 1, std::numeric_limits<std::uint64_t>::max(),
                    std::numeric_limits<std::int64_t>::min()};
  EXPECT_EQ(ToJson(a), R"({"window_id":4294967295,"frame_seq":1,)"
                       R"("sent_ts_us":18446744073709551615,"byte_length":-9223372036854775808})");
}

TEST(JsonWrite, OmitEmptyAndNullLists) {
  WindowInfo w;
  w.window_id = 7;
  w.title = "T";
  EXPECT_EQ(ToJson(w),
            R"({"window_id":7,"pid":0,"app_id":"","app_name":"","title":"T",)"
            R"("bounds":{"x":0,"y":0,"width":0,"height":0},"minimized":false,"focused":false,)"
            R"("is_popup":false,"layer":0})");
  w.original_bounds = Rect{};  // present, even though all zero
  w.ai_status = "idle";
  EXPECT_NE(ToJson(w).find(R"("original_bounds":{"x":0,"y":0,"width":0,"height":0},)"),
            std::string::npos);
  EXPECT_NE(ToJson(w).find(R"("layer":0,"ai_status":"idle"})"), std::string::npos);

  HostInfo h;
  std::string hj = ToJson(h);
  EXPECT_NE(hj.find(R"("has_gui":false)"), std::string::npos);
  EXPECT_EQ(hj.find("power"), std::string::npos);
  EXPECT_EQ(hj.find("addresses"), std::string::npos);
  EXPECT_EQ(hj.find("wake"), std::string::npos);
  h.power = {"sleep"};
  EXPECT_NE(ToJson(h).find(R"("port":0,"power":["sleep"]})"), std::string::npos);

  StateSnapshot snap;
  std::string sj = ToJson(snap);
  EXPECT_NE(sj.find(R"("apps":null,"sessions":null})"), std::string::npos) << sj;

  GetThumbnailsRequest g;
  EXPECT_EQ(ToJson(g), R"({"window_ids":null,"max_width":0})");
  g.window_ids = {1, 2};
  EXPECT_EQ(ToJson(g), R"({"window_ids":[1,2],"max_width":0})");
}

TEST(JsonWrite, BytesAsPaddedBase64OrNull) {
  PortData p{"s1", {}};
  EXPECT_EQ(ToJson(p), R"({"stream_id":"s1","data":""})");
  p.data = {'h', 'i'};
  EXPECT_EQ(ToJson(p), R"({"stream_id":"s1","data":"aGk="})");
  p.data = {0xfb, 0xff};
  EXPECT_EQ(ToJson(p), R"({"stream_id":"s1","data":"+/8="})");
}

// Empty bytes are present bytes: a client reading "data" of an end-of-file
// read, an empty terminal output or port block must get "", not null. Only
// an absent byte string is null, and omit-when-empty members stay omitted.
TEST(JsonWrite, EmptyBytesAreWrittenAsEmptyString) {
  struct Case {
    const char* name;
    std::string json;
    std::string want;
  };
  FileReadResult eof{"/f", 10, 10, Bytes{}, true, ""};
  FileReadResult failed{"/f", 0, 0, std::nullopt, false, "denied"};
  AgentVoice voice;
  voice.id = "v";
  const Case cases[] = {
      {"end-of-file read", ToJson(eof),
       R"({"path":"/f","offset":10,"size":10,"data":"","eof":true})"},
      {"failed read has no data", ToJson(failed),
       R"({"path":"/f","offset":0,"size":0,"data":null,"error":"denied"})"},
      {"terminal output", ToJson(TermDataPayload{"t1", {}}), R"({"session_id":"t1","data":""})"},
      {"port block", ToJson(PortData{"p1", {}}), R"({"stream_id":"p1","data":""})"},
      {"thumbnail", ToJson(WindowThumbnail{7, 0, 0, {}}),
       R"({"window_id":7,"width":0,"height":0,"jpeg":""})"},
      {"omit-when-empty bytes left out", ToJson(voice), R"({"id":"v","session_id":""})"},
      {"bare empty bytes", ToJson(Bytes{}), R"("")"},
      {"absent optional bytes", ToJson(std::optional<Bytes>{}), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.json, c.want) << c.name;

  // And back: "" reads as present empty bytes, null as absent.
  auto back = FromJson<FileReadResult>(ToJson(eof));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->data, std::optional<Bytes>(Bytes{}));
  back = FromJson<FileReadResult>(ToJson(failed));
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE(back->data.has_value());
}

TEST(JsonWrite, OptionalsOmittedOnlyWhenAbsent) {
  WebRTCCandidatePayload c{"cand", std::nullopt, std::nullopt};
  EXPECT_EQ(ToJson(c), R"({"candidate":"cand"})");
  c.sdpMid = "";
  c.sdpMLineIndex = 0;
  EXPECT_EQ(ToJson(c), R"({"candidate":"cand","sdpMid":"","sdpMLineIndex":0})");
}

TEST(JsonWrite, MapsSortedAndRawJsonVerbatim) {
  std::map<std::string, int> m{{"b", 2}, {"a", 1}, {"<", 0}};
  EXPECT_EQ(ToJson(m), R"({"\u003c":0,"a":1,"b":2})");
  EXPECT_EQ(ToJson(std::map<std::string, int>{}), "null");
  EXPECT_EQ(ToJson(RawJson{R"({"t":5})"}), R"({"t":5})");
  EXPECT_EQ(ToJson(RawJson{}), "null");
}

TEST(JsonWrite, IndentMatchesMarshalIndent) {
  GetThumbnailsRequest g;
  EXPECT_EQ(ToJsonIndent(g), "{\n  \"window_ids\": null,\n  \"max_width\": 0\n}");
  g.window_ids = {1, 2};
  EXPECT_EQ(ToJsonIndent(g), "{\n  \"window_ids\": [\n    1,\n    2\n  ],\n  \"max_width\": 0\n}");
  EXPECT_EQ(ToJsonIndent(RawJson{R"({"a":[],"b":{},"c":"x,:{[\"y"})"}),
            "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": \"x,:{[\\\"y\"\n}");
  // White space outside strings does not survive, as with json.Indent.
  EXPECT_EQ(ToJsonIndent(RawJson{"{ \"a\" : [ ] ,\n\"b\":{\t}, \"c\": \" x \" }"}),
            "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": \" x \"\n}");
  StateSnapshot snap;
  std::string ind = ToJsonIndent(snap);
  EXPECT_NE(ind.find("{\n  \"host\": {\n    \"host_id\": \"\",\n"), std::string::npos) << ind;
}

}  // namespace
}  // namespace corvane::protocol

namespace corvane::protocol {
namespace {

// Long strings mixing every kind of piece, at every alignment: the escaped
// text must be the concatenation of the escaped pieces.
TEST(JsonWrite, EscapingOfLongMixedStrings) {
  struct Piece {
    std::string in, out;
  };
  const Piece pieces[] = {
      {"a", "a"},
      {"abcdefghijklmnop", "abcdefghijklmnop"},
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"<", "\\u003c"},
      {">", "\\u003e"},
      {"&", "\\u0026"},
      {"\n", "\\n"},
      {"\x01", "\\u0001"},
      {"\x7f", "\x7f"},
      {" ", " "},
      {"\u00e9", "\u00e9"},
      {"\u4e2d", "\u4e2d"},
      {"\U0001F600", "\U0001F600"},
      {"\u2028", "\\u2028"},
      {"\u2029", "\\u2029"},
      {"\u2027", "\u2027"},
      {"\xff", "\\ufffd"},
      {"\x80", "\\ufffd"},
      {"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},
  };
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    std::string in, want = "\"";
    int n = static_cast<int>(rng() % 40);
    for (int k = 0; k < n; ++k) {
      const auto& p = pieces[rng() % std::size(pieces)];
      in += p.in;
      want += p.out;
    }
    want += '"';
    ASSERT_EQ(ToJson(in), want) << "round " << round;
  }
}

TEST(JsonWrite, BytesOfEveryLengthRoundTrip) {
  std::mt19937 rng(9);
  for (std::size_t n = 0; n < 300; ++n) {
    PortData p{"s", Bytes(n)};
    for (auto& b : p.data) b = static_cast<std::uint8_t>(rng());
    std::string j = ToJson(p);
    auto back = FromJson<PortData>(j);
    ASSERT_TRUE(back.has_value()) << n;
    ASSERT_EQ(back->data, p.data) << n;
    // Standard padded length: 4 characters per started group of 3.
    if (n > 0) {
      const std::size_t frame = std::string(R"({"stream_id":"s","data":""})").size();
      EXPECT_EQ(j.size(), frame + (n + 2) / 3 * 4);
    }
  }
}

}  // namespace
}  // namespace corvane::protocol
