// Envelopes, the ICE server list and keyframe detection.
#include "protocol/envelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "protocol/messages.h"

namespace corvane::protocol {
namespace {

TEST(Envelope, PingIsEchoedAsPong) {
  auto ping = DecodeEnvelope(R"({"type":"ping","request_id":"r1","payload":{"t":5}})");
  ASSERT_TRUE(ping.has_value());
  EXPECT_EQ(ping->type, msg::kPing);
  auto pong = EncodeEnvelope(msg::kPong, ping->request_id, ping->payload);
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ(*pong, R"({"type":"pong","request_id":"r1","payload":{"t":5}})");
}

TEST(Envelope, EmptyMembersLeftOut) {
  EXPECT_EQ(*EncodeEnvelope(NewEnvelope(msg::kListState, "")), R"({"type":"list_state"})");
  auto e = NewEnvelope(msg::kTermExit, "", TermExitNotice{"s", 1});
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(*EncodeEnvelope(*e),
            R"({"type":"term_exit","payload":{"session_id":"s","exit_code":1}})");
  // Same text when the payload is encoded in place.
  EXPECT_EQ(*EncodeEnvelope(msg::kTermExit, "", TermExitNotice{"s", 1}), *EncodeEnvelope(*e));
  std::optional<TermExitNotice> none;
  EXPECT_EQ(*EncodeEnvelope(NewEnvelope(msg::kTermExit, "", none).value()),
            R"({"type":"term_exit"})");
  EXPECT_EQ(*EncodeEnvelope(NewEnvelope(msg::kPong, "r", RawJson{}).value()),
            R"({"type":"pong","request_id":"r"})");
  auto d = DecodeEnvelope(R"({"type":"list_state"})");
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(d->request_id.empty());
  EXPECT_TRUE(d->payload.empty());
}

TEST(Envelope, EncodingErrorsProduceNothing) {
  StreamStats s;
  s.delivery_ms = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(NewEnvelope(msg::kStreamStats, "", s).has_value());
  EXPECT_FALSE(EncodeEnvelope(msg::kStreamStats, "", s).has_value());
}

TEST(Envelope, DecodeIsLenient) {
  auto e = DecodeEnvelope(
      R"({"Type":"file_list","REQUEST_ID":"7","extra":[1,{"a":null}],"Payload":{"PATH":"C:\\x"}})");
  ASSERT_TRUE(e.has_value()) << e.error().text;
  EXPECT_EQ(e->type, "file_list");
  EXPECT_EQ(e->request_id, "7");
  auto req = FromJson<FileListRequest>(e->payload.text);
  ASSERT_TRUE(req.has_value());
  EXPECT_EQ(req->path, "C:\\x");

  auto nullPayload = DecodeEnvelope(R"({"type":"ping","payload":null})");
  ASSERT_TRUE(nullPayload.has_value());
  EXPECT_EQ(nullPayload->payload.text, "null");

  EXPECT_FALSE(DecodeEnvelope(R"({"type":5})").has_value());
  EXPECT_FALSE(DecodeEnvelope(R"({"type":"ping")").has_value());
  EXPECT_FALSE(DecodeEnvelope("[]").has_value());
}

TEST(Envelope, ErrorMessages) {
  EXPECT_EQ(*EncodeError("", code::kInvalidHello, text::kInvalidHello),
            R"({"type":"error","payload":{"code":"invalid_hello",)"
            R"("message":"missing device_id or public_key"}})");
  auto e = EncodeError("h1", code::kSelfConnect, text::kSelfConnect);
  EXPECT_EQ(*e,
            "{\"type\":\"error\",\"request_id\":\"h1\",\"payload\":{\"code\":"
            "\"self_connect\",\"message\":\"\u4e0d\u80fd\u8fde\u63a5\u5e76\u63a7\u5236"
            "\u672c\u673a\u81ea\u5df1\"}}");
}

TEST(ICEServers, FromURLs) {
  EXPECT_TRUE(ICEServersFromURLs({}).empty());
  EXPECT_TRUE(ICEServersFromURLs({" ", ""}).empty());
  EXPECT_TRUE(ICEServersFromURLs({"\t\u00a0\u3000"}).empty());
  auto s = ICEServersFromURLs({"stun:a.example:3478", "  turn:b.example \n", ""});
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].urls, (std::vector<std::string>{"stun:a.example:3478", "turn:b.example"}));
  EXPECT_EQ(ToJson(s), R"([{"urls":["stun:a.example:3478","turn:b.example"]}])");
}

TEST(Keyframe, AnnexBScan) {
  using B = std::vector<std::uint8_t>;
  struct Case {
    const char* name;
    std::uint8_t codec;
    B data;
    bool want;
  };
  const Case cases[] = {
      {"h264 sps then idr", kCodecH264, {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x65, 0x88}, true},
      {"h264 non-idr first", kCodecH264, {0, 0, 1, 0x41, 0x9a}, false},
      {"h264 non-idr before idr", kCodecH264, {0, 0, 1, 0x41, 0, 0, 1, 0x65}, false},
      {"h264 short", kCodecH264, {0, 0, 1}, false},
      {"h264 empty", kCodecH264, {}, false},
      {"h264 no start code", kCodecH264, {0x65, 0x65, 0x65, 0x65}, false},
      {"h264 only parameter sets", kCodecH264, {0, 0, 1, 0x67, 0, 0, 1, 0x68}, false},
      {"h264 idr at the very end", kCodecH264, {9, 0, 0, 1, 0x65}, true},
      {"jpeg uses the h264 rule", kCodecJPEG, {0, 0, 1, 0x25}, true},
      {"hevc vps then idr", kCodecHEVC, {0, 0, 1, 0x40, 0x01, 0, 0, 1, 0x26, 0x01}, true},
      {"hevc trail first", kCodecHEVC, {0, 0, 1, 0x02, 0x01}, false},
      {"hevc cra", kCodecHEVC, {0, 0, 0, 1, 0x2a, 0x01}, true},
      {"hevc bla", kCodecHEVC, {0, 0, 1, 0x20, 0x01}, true},
      {"hevc type 22 skipped", kCodecHEVC, {0, 0, 1, 0x2c, 0, 0, 1, 0x02}, false},
      {"hevc idr byte is not h264 idr", kCodecHEVC, {0, 0, 1, 0x65}, false},
      {"hevc444 follows hevc", kCodecHEVC444, {0, 0, 1, 0x40, 0x01, 0, 0, 1, 0x26, 0x01}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VideoIsKeyframe(c.codec, c.data), c.want) << c.name;
  }
}

}  // namespace
}  // namespace corvane::protocol
