// Decoding envelopes: the payload keeps the text it arrived in, and the
// envelope accepts exactly the documents the JSON reader accepts.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>

#include "protocol/envelope.h"
#include "protocol/json.h"
#include "protocol/messages.h"

namespace corvane::protocol {
namespace {

// The envelope's string members as the DOM-based reader sees them.
struct EnvelopeHead {
  std::string type;
  std::string request_id;
};
BOOST_DESCRIBE_STRUCT(EnvelopeHead, (), (type, request_id))

TEST(EnvelopeDecode, PongCarriesThePingPayloadUnchanged) {
  struct Case {
    const char* name;
    std::string payload;
  };
  const Case cases[] = {
      {"integer beyond 64 bits", "123456789012345678901234567890"},
      {"negative integer beyond 64 bits", "-98765432109876543210987654321"},
      {"float beyond double range", "1e400"},
      {"negative float beyond range", "-1E+400"},
      {"underflowing float", "1e-400"},
      {"spelling of a float", "1.50e2"},
      {"negative zero", "-0"},
      {"nested big numbers", R"({"a":[18446744073709551616,1e400],"b":{"c":0.1000}})"},
      {"white space inside", "{ \"t\" : [ 1 , 2 ]\n}"},
      {"escapes kept as written", R"("\u00e9\/\ud800")"},
      {"null", "null"},
  };
  for (const auto& c : cases) {
    std::string ping = R"({"type":"ping","request_id":"r1","payload":)" + c.payload + "}";
    auto env = DecodeEnvelope(ping);
    ASSERT_TRUE(env.has_value()) << c.name << ": " << env.error().text;
    EXPECT_EQ(env->payload.text, c.payload) << c.name;
    auto pong = EncodeEnvelope(msg::kPong, env->request_id, env->payload);
    ASSERT_TRUE(pong.has_value()) << c.name;
    EXPECT_EQ(*pong, R"({"type":"pong","request_id":"r1","payload":)" + c.payload + "}") << c.name;
  }
}

TEST(EnvelopeDecode, RecordsFromARawPayloadFollowTheReaderRules) {
  auto env = DecodeEnvelope(R"({"type":"resize_window","payload":{"window_id":1,"width":1e400}})");
  ASSERT_TRUE(env.has_value());
  EXPECT_FALSE(FromJson<ResizeWindowRequest>(env->payload.text).has_value());
  env = DecodeEnvelope(R"({"type":"focus_window","payload":{"window_id":18446744073709551616}})");
  ASSERT_TRUE(env.has_value());
  EXPECT_FALSE(FromJson<FocusWindowRequest>(env->payload.text).has_value());
}

TEST(EnvelopeDecode, MembersByTheReadingRules) {
  struct Case {
    const char* name;
    const char* text;
    const char* type;
    const char* requestId;
    const char* payload;
  };
  const Case cases[] = {
      {"any letter case", R"({"TYPE":"a","Request_Id":"r","PayLoad":[1]})", "a", "r", "[1]"},
      {"escaped names and values", R"({"typ\u0065":"p\u0069ng","request_id":"\ud800x"})", "ping",
       "\xef\xbf\xbdx", ""},
      {"last repeated member wins", R"({"type":"a","type":"b","payload":1,"payload":2})", "b", "",
       "2"},
      {"null leaves a member as it was", R"({"type":"a","type":null,"request_id":null})", "a", "",
       ""},
      {"unknown members skipped", R"({"x":{"type":"no"},"type":"a","y":[{"payload":1}]})", "a", "",
       ""},
      {"invalid UTF-8 kept", "{\"type\":\"a\xff\"}", "a\xff", "", ""},
      {"white space around", " \n{ \"type\" : \"a\" , \"payload\" :\t{ } }\r\n", "a", "", "{ }"},
      {"empty object", "{}", "", "", ""},
      {"null document", "null", "", "", ""},
  };
  for (const auto& c : cases) {
    auto env = DecodeEnvelope(c.text);
    ASSERT_TRUE(env.has_value()) << c.name << ": " << env.error().text;
    EXPECT_EQ(env->type, c.type) << c.name;
    EXPECT_EQ(env->request_id, c.requestId) << c.name;
    EXPECT_EQ(env->payload.text, c.payload) << c.name;
    // The buffer-reusing form gives the same envelope.
    auto owned = DecodeEnvelope(std::string(c.text));
    ASSERT_TRUE(owned.has_value()) << c.name;
    EXPECT_EQ(*owned, *env) << c.name;
  }
}

// Whether DecodeEnvelope accepts text exactly when the JSON reader does, and
// then reads the same type and request_id and a payload of the same value.
void expectSameVerdictAsReader(const std::string& text, const std::string& label) {
  auto env = DecodeEnvelope(text);
  auto dom = ParseJson(text);
  EnvelopeHead head;
  bool readerOk = dom.has_value() && FromJsonValue(*dom, head).has_value();
  ASSERT_EQ(env.has_value(), readerOk) << label << ": " << text << "\n"
                                       << (env ? std::string("accepted") : env.error().text);
  if (!readerOk) return;
  EXPECT_EQ(env->type, head.type) << label << ": " << text;
  EXPECT_EQ(env->request_id, head.request_id) << label << ": " << text;
  if (!dom->is_object()) return;
  const boost::json::value* want = nullptr;  // the last "payload" in any letter case
  for (const auto& kv : dom->get_object()) {
    std::string key(kv.key().data(), kv.key().size());
    for (auto& ch : key) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    }
    if (key == "payload") want = &kv.value();
  }
  if (!want) {
    EXPECT_TRUE(env->payload.empty()) << label << ": " << text;
    return;
  }
  auto got = ParseJson(env->payload.text);
  ASSERT_TRUE(got.has_value()) << label << ": " << env->payload.text;
  JsonOut a, b;
  WriteJsonValue(a, *got);
  WriteJsonValue(b, *want);
  EXPECT_EQ(a.Take(), b.Take()) << label << ": " << text;
}

TEST(EnvelopeDecode, AcceptsExactlyWhatTheReaderAccepts) {
  const std::string values[] = {
      "0",           "-0",
      "01",          "1.",
      ".5",          "+1",
      "-",           "1e",
      "1e+",         "1E-2",
      "2.5e+10",     "-a",
      "tru",         "true",
      "nul",         "nulll",
      "NaN",         "Infinity",
      "[1,]",        "[,1]",
      "[1 2]",       "[]",
      "{\"a\"}",     "{\"a\":}",
      "{\"a\":1,}",  "{,}",
      "{1:2}",       "{\"a\":1 \"b\":2}",
      "\"abc",       "\"a\\qb\"",
      "\"\\u12\"",   "\"\\u12g4\"",
      "\"\\uD800\"", "\"\\uDC00\\uD800\"",
      "\"a\x01b\"",  "\"a\tb\"",
      "\"\x7f\"",    "\"\xc3\"",
      "\"\\/\"",     "/*c*/1",
      "1/*c*/",      "\"\\\"\"",
      "[\"]\"]",     "{\"}\":\"{\"}",
  };
  for (const auto& v : values) {
    expectSameVerdictAsReader(R"({"type":"ping","payload":)" + v + "}", "payload " + v);
    expectSameVerdictAsReader(R"({"other":)" + v + R"(,"type":"ping"})", "unknown member " + v);
    expectSameVerdictAsReader(R"({"type":)" + v + "}", "type " + v);
  }
  const std::string documents[] = {
      "",
      " ",
      "{",
      "}",
      "{\"type\":\"a\"",
      "{\"type\":\"a\"}x",
      "{\"type\":\"a\"} {}",
      "{\"type\" \"a\"}",
      "{\"type\":\"a\",}",
      "{,\"type\":\"a\"}",
      "[]",
      "5",
      "\"x\"",
      "true",
      "\xef\xbb\xbf{}",
      "{\"type\":\"a\"}\n",
      "{\"type\":\"a\"}\x0b",
  };
  for (const auto& d : documents) expectSameVerdictAsReader(d, "document");
}

TEST(EnvelopeDecode, NestingLimitIsTheReaders) {
  // The envelope object is one level; the payload may nest up to the rest.
  for (std::size_t levels : {kJsonMaxDepth - 2, kJsonMaxDepth - 1, kJsonMaxDepth}) {
    std::string nested = std::string(levels, '[') + std::string(levels, ']');
    expectSameVerdictAsReader(R"({"type":"ping","payload":)" + nested + "}",
                              "depth " + std::to_string(levels));
    std::string objects;
    for (std::size_t k = 0; k < levels; ++k) objects += "{\"a\":";
    objects += "1" + std::string(levels, '}');
    expectSameVerdictAsReader(R"({"type":"ping","x":)" + objects + "}",
                              "object depth " + std::to_string(levels));
  }
  EXPECT_TRUE(DecodeEnvelope(R"({"type":"ping","payload":)" + std::string(kJsonMaxDepth - 1, '[') +
                             std::string(kJsonMaxDepth - 1, ']') + "}")
                  .has_value());
  EXPECT_FALSE(DecodeEnvelope(std::string(100000, '[')).has_value());
}

// Random damage to valid envelopes: whatever the bytes become, the verdict
// and the values read match the reader's.
TEST(EnvelopeDecode, DamagedEnvelopesMatchTheReader) {
  const std::string seeds[] = {
      R"({"type":"ping","request_id":"r1","payload":{"t":[1,2.5e3,-0,true,null,"s\n\u00e9"]}})",
      R"({"Type":"file_list","extra":[{"a":{}},[]],"payload":{"path":"C:\\x"}})",
      R"({"type":"port_data","payload":{"stream_id":"s","data":"aGk="},"request_id":"x"})",
  };
  const std::string alphabet = "{}[]:,\"\\ -+.eE0123456789tfnulrsaxy\x01\xff";
  std::mt19937 rng(11);
  for (int round = 0; round < 20000; ++round) {
    std::string text = seeds[rng() % std::size(seeds)];
    int edits = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < edits && !text.empty(); ++k) {
      std::size_t at = rng() % text.size();
      char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0:
          text[at] = c;
          break;
        case 1:
          text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c);
          break;
        default:
          text.erase(at, 1);
      }
    }
    expectSameVerdictAsReader(text, "round " + std::to_string(round));
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace corvane::protocol
