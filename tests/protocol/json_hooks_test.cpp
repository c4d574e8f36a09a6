// Custom leaf types join the codec through ADL hooks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/json.h"

namespace corvane::testhooks {

// A time stamp that travels as a string, like the connection log's times.
struct Stamp {
  long seconds = 0;
  bool operator==(const Stamp&) const = default;
};
void jsonWriteValue(protocol::JsonOut& out, const Stamp& s) {
  out.String("t" + std::to_string(s.seconds));
}
bool jsonIsEmpty(const Stamp& s) { return s.seconds == 0; }
Result<> jsonReadValue(const boost::json::value& j, Stamp& s) {
  if (j.is_null()) return {};
  if (!j.is_string() || j.get_string().empty() || j.get_string()[0] != 't') {
    return Fail("bad stamp");
  }
  s.seconds = std::stol(std::string(j.get_string().subview(1)));
  return {};
}

struct Entry {
  std::string name;
  Stamp at;
  Stamp until;
  std::vector<Stamp> seen;
  bool operator==(const Entry&) const = default;
};
BOOST_DESCRIBE_STRUCT(Entry, (), (name, at, until, seen))
CORVANE_JSON_OMIT_EMPTY(Entry, "until")

struct Listing {
  std::vector<std::string> always;
  std::vector<std::string> maybe;
};
BOOST_DESCRIBE_STRUCT(Listing, (), (always, maybe))
CORVANE_JSON_EMPTY_LIST(Listing, "always")

TEST(JsonHooks, AMarkedEmptyListIsWrittenAsAListAndReadBack) {
  EXPECT_EQ(protocol::ToJson(Listing{}), R"({"always":[],"maybe":null})");
  EXPECT_EQ(protocol::ToJson(Listing{{"a"}, {"b"}}), R"({"always":["a"],"maybe":["b"]})");
  auto back = protocol::FromJson<Listing>(R"({"always":[],"maybe":null})");
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->always.empty());
}

TEST(JsonHooks, CustomLeafWrittenReadAndOmitted) {
  Entry e{"x", {5}, {}, {{1}, {2}}};
  EXPECT_EQ(protocol::ToJson(e), R"({"name":"x","at":"t5","seen":["t1","t2"]})");
  e.until = {9};
  std::string j = protocol::ToJson(e);
  EXPECT_EQ(j, R"({"name":"x","at":"t5","until":"t9","seen":["t1","t2"]})");
  auto back = protocol::FromJson<Entry>(j);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, e);

  auto bad = protocol::FromJson<Entry>(R"({"seen":["t1",3]})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text, "json: bad stamp (at seen[1])");
}

TEST(JsonHooks, FromJsonIntoKeepsWhatIsMissing) {
  Entry e{"keep", {5}, {7}, {{1}}};
  ASSERT_TRUE(protocol::FromJsonInto(R"({"AT":"t6","seen":null})", e).has_value());
  EXPECT_EQ(e, (Entry{"keep", {6}, {7}, {}}));
}

}  // namespace corvane::testhooks
