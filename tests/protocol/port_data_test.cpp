// The port_data payload codec: the same text as the record's encoding, and
// the same record as the general reader for every spelling.
#include "protocol/port_data.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "protocol/envelope.h"
#include "protocol/json.h"

namespace corvane::protocol {
namespace {

Bytes randomBytes(std::mt19937& rng, std::size_t n) {
  Bytes b(n);
  for (auto& c : b) c = static_cast<std::uint8_t>(rng());
  return b;
}

TEST(PortDataTest, EncodesAsTheRecordDoes) {
  std::mt19937 rng(3);
  const std::string ids[] = {"a", "", "quote\"back\\slash", "<html>&", "中文\u2028", "\x01\xff"};
  for (const auto& id : ids) {
    for (std::size_t n : {0u, 1u, 2u, 3u, 16383u, 16384u}) {
      const Bytes b = randomBytes(rng, n);
      const std::string text = EncodePortData(id, b);
      EXPECT_EQ(text, ToJson(PortData{id, b})) << id << n;
      auto back = DecodePortData(text);
      ASSERT_TRUE(back) << id << n;
      EXPECT_EQ(*back, (FromJson<PortData>(text).value())) << id << n;
    }
  }
}

// Whatever the spelling, the answer is the general reader's: the record,
// or a failure.
TEST(PortDataTest, DecodesEverySpellingAsTheGeneralReader) {
  const std::string cases[] = {
      R"({"stream_id":"s1","data":"aGVsbG8="})",
      R"({"stream_id":"s1","data":""})",
      R"({ "stream_id" : "s1", "data" : "aGVsbG8=" })",
      R"({"data":"aGVsbG8=","stream_id":"s1"})",
      R"({"Stream_ID":"s1","DATA":"aGVsbG8="})",
      R"({"stream_id":"s\u0031","data":"aGVsbG8="})",
      R"({"stream_id":"s1","data":"aGVsbG8\u003d"})",
      R"({"stream_id":"s1","data":"aGVsbG8=","data":"d29ybGQ="})",
      R"({"stream_id":"a\"b","data":"aGk="})",
      R"({"stream_id":"中","data":"aGk="})",
      "{\"stream_id\":\"\xff\",\"data\":\"aGk=\"}",
      "{\"stream_id\":\"a\x01\",\"data\":\"aGk=\"}",
      R"({"stream_id":"s1","data":"aGVsbG8"})",
      R"({"stream_id":"s1","data":"aGVsbG9="})",
      R"({"stream_id":"s1","data":"aGVs bG8="})",
      R"({"stream_id":"s1","data":12})",
      R"({"stream_id":"s1","data":"aGk="}x)",
      R"({"stream_id":"s1","data":"aGk="} )",
      R"({"stream_id":"s1"})",
      R"({"stream_id":"s1","data":"aGk=})",
      R"(null)",
      R"()",
  };
  for (const auto& c : cases) {
    auto fast = DecodePortData(c);
    auto general = FromJson<PortData>(c);
    ASSERT_EQ(fast.has_value(), general.has_value()) << c;
    if (fast) {
      EXPECT_EQ(*fast, *general) << c;
    }
  }
}

// The payload's strings are scanned in bulk: whatever stands at any position
// of a long string (an escape, a control character, a byte above ASCII) is
// seen there.
TEST(PortDataTest, LongStringsAreScannedWhereverTheSpecialCharacterStands) {
  struct Case {
    std::string insert;
    bool valid;
  };
  const Case cases[] = {{"\\\"", true},  {"\\n", true},      {"\\u00e9", true},
                        {"\x7f", true},  {"\xc3\xa9", true}, {"\x01", false},
                        {"\x1f", false}, {"\\x", false},     {"\"", false}};
  const std::string plain(70, 'Q');
  for (const auto& c : cases) {
    for (std::size_t at = 0; at <= plain.size(); ++at) {
      const std::string s = plain.substr(0, at) + c.insert + plain.substr(at);
      const std::string doc =
          R"({"type":"port_data","payload":{"stream_id":"s","data":")" + s + R"("}})";
      EXPECT_EQ(DecodeEnvelope(doc).has_value(), c.valid) << "at " << at << ": " << c.insert;
    }
  }
}

}  // namespace
}  // namespace corvane::protocol
