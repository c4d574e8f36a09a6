// The handshake records by the wire rules: chain records inside "hello",
// omitted members, the indented form of "hello_ack".
#include "auth/handshake_records.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/envelope.h"
#include "protocol/json.h"

namespace corvane::protocol {
namespace {

// Sends the records out and back through JSON and compares them as whole values, so a member lost
// on either side shows up.
TEST(HandshakeRecords, ChainRecordsRoundTripInHello) {
  HelloRequest h;
  h.device_id = "d";
  devicechain::Record rec;
  rec.seq = 1;
  rec.op = "add";
  rec.device_keys = devicechain::Keys{"e", "m"};
  h.chain_tail = {rec};
  auto back = FromJson<HelloRequest>(ToJson(h));
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->chain_tail.size(), 1u);
  EXPECT_EQ(back->chain_tail[0], rec);

  // An empty second member and two equal records check that the list keeps its length and its
  // duplicates.
  HelloAuth auth{"sig", "", {rec, rec}};
  auto authBack = FromJson<HelloAuth>(ToJson(auth));
  ASSERT_TRUE(authBack.has_value());
  EXPECT_EQ(authBack->chain_tail, auth.chain_tail);
}

TEST(HandshakeRecords, EmptyOptionalMembersLeftOut) {
  struct Case {
    const char* name;
    std::string json;
    std::string want;
  };
  // The five strings of "hello" are written even when empty, while its chain is left out.
  // "hello_auth" keeps just its signature.
  const Case cases[] = {
      {"hello", ToJson(HelloRequest{}),
       R"({"device_id":"","device_name":"","public_key":"","version":"","kex_public_key":""})"},
      {"hello_auth", ToJson(HelloAuth{"s", "", {}}), R"({"signature":"s"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.json, c.want) << c.name;

  HelloAck ack;
  // A blank URL yields no server, so the member must be missing altogether, not written as an
  // empty list.
  ack.ice_servers = ICEServersFromURLs({" "});
  EXPECT_EQ(ToJson(ack).find("ice_servers"), std::string::npos);
  ack.ice_servers = ICEServersFromURLs({"stun:a"});
  EXPECT_NE(ToJson(ack).find(R"("ice_servers":[{"urls":["stun:a"]}])"), std::string::npos);
}

TEST(HandshakeRecords, IndentedAckMatchesMarshalIndent) {
  HelloAck ack;
  std::string ind = ToJsonIndent(ack);
  // Two spaces are added per level: "snapshot" stands at two, "host" at four and "host_id" at six.
  EXPECT_NE(ind.find("\n  \"snapshot\": {\n    \"host\": {\n      \"host_id\": \"\",\n"),
            std::string::npos)
      << ind;
}

}  // namespace
}  // namespace corvane::protocol
