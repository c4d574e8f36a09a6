// Hardware addresses, magic packets, where their copies go and how the
// sender counts them. No packet leaves the test: the sender's parts are
// replaced by recorders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "net/wake.h"

namespace corvane::net {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct MacCase {
  std::string name;
  std::string text;
  Bytes want;  // empty: refused
};

class ParseHardwareAddressTest : public ::testing::TestWithParam<MacCase> {};

// An empty want can stand for a refusal because the accepted addresses here have six or eight
// bytes.
TEST_P(ParseHardwareAddressTest, AcceptsTheUsualFormsOnly) {
  const MacCase& c = GetParam();
  auto got = ParseHardwareAddress(c.text);
  if (c.want.empty()) {
    ASSERT_FALSE(got.has_value()) << "accepted " << c.text;
    // Plain concatenation matches the quoted text only because no case holds a quote or control
    // character; escaping has its own test below.
    EXPECT_EQ(got.error().text, "不是网卡地址: \"" + c.text + "\"");
  } else {
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(*got, c.want);
  }
}

const Bytes kMac = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
// Eight bytes: a valid hardware address for the parser, but one that MagicPacket refuses.
const Bytes kEui64 = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x00, 0x00, 0x01};

// Accepted are two-digit groups joined by colons or dashes, or four-digit groups joined by dots,
// with one separator throughout and six or eight bytes in total. The refused cases each miss one
// rule: single_digit_group, for example, has twelve hex digits like a good address, but split
// 1-2-2-2-2-2-1.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseHardwareAddressTest,
    ::testing::Values(MacCase{"colons_lower", "00:1a:2b:3c:4d:5e", kMac},
                      MacCase{"colons_upper", "00:1A:2B:3C:4D:5E", kMac},
                      MacCase{"dashes", "00-1a-2b-3c-4d-5e", kMac},
                      MacCase{"dots", "001a.2b3c.4d5e", kMac},
                      MacCase{"eui64_colons", "02:00:5e:10:00:00:00:01", kEui64},
                      MacCase{"eui64_dots", "0200.5e10.0000.0001", kEui64},
                      MacCase{"mixed_separators", "00:1a-2b:3c:4d:5e", {}},
                      MacCase{"no_separators", "001a2b3c4d5e", {}},
                      MacCase{"single_digit_group", "0:1a:2b:3c:4d:5e:f", {}},
                      MacCase{"five_groups", "00:1a:2b:3c:4d", {}},
                      MacCase{"seven_groups", "00:1a:2b:3c:4d:5e:6f", {}},
                      MacCase{"not_hex", "00:1a:2b:3c:4d:5g", {}},
                      MacCase{"trailing_separator", "00:1a:2b:3c:4d:5e:", {}},
                      MacCase{"space_inside", "00:1a:2b:3c:4d: e", {}},
                      MacCase{"dots_wrong_group", "001a.2b3c.4d5", {}},
                      MacCase{"dots_with_colon", "001a.2b3c:4d5e", {}}, MacCase{"empty", "", {}},
                      MacCase{"words", "the printer in the hall", {}}),
    [](const auto& info) { return info.param.name; });

TEST(MagicPacketTest, SixFFsThenTheAddressSixteenTimes) {
  auto p = MagicPacket("00-1A-2B-3C-4D-5E");
  ASSERT_TRUE(p.has_value()) << p.error().text;
  // 6 bytes of 0xFF and 16 copies of 6 bytes: 6 + 96 = 102.
  ASSERT_EQ(p->size(), 102u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ((*p)[i], 0xFF) << i;
  for (std::size_t rep = 0; rep < 16; ++rep) {
    // Copy rep covers bytes 6 + 6 * rep up to 12 + 6 * rep, so the last one, rep 15, is 96 to 102
    // and ends the packet.
    Bytes copy(p->begin() + 6 + 6 * rep, p->begin() + 12 + 6 * rep);
    EXPECT_EQ(copy, kMac) << "copy " << rep;
  }
}

// The eight-byte forms pass ParseHardwareAddress but get the same error here as text that is no
// address at all.
TEST(MagicPacketTest, OnlySixByteAddresses) {
  for (std::string text : {"02:00:5e:10:00:00:00:01", "0200.5e10.0000.0001", "zz"}) {
    auto p = MagicPacket(text);
    ASSERT_FALSE(p.has_value()) << text;
    EXPECT_EQ(p.error().text, "不是网卡地址: \"" + text + "\"");
  }
}

TEST(MagicPacketTest, TheErrorQuotesControlCharactersEscaped) {
  auto p = MagicPacket("aa\nbb\"cc");
  ASSERT_FALSE(p.has_value());
  // The newline becomes a backslash and an n, and the inner quote gets a backslash, so the message
  // stays on one line and its closing quote is unambiguous.
  EXPECT_EQ(p.error().text, "不是网卡地址: \"aa\\nbb\\\"cc\"");
}

TEST(WakeDestinationsTest, LimitedBroadcastFirstThenTheDirectedOneAtNineAndSeven) {
  using V = std::vector<std::string>;
  EXPECT_EQ(WakeDestinations("", true), V{"255.255.255.255:9"});
  // A directed address equal to the limited broadcast adds nothing, so the same destination is not
  // listed twice.
  EXPECT_EQ(WakeDestinations("255.255.255.255", false), V{"255.255.255.255:9"});
  EXPECT_EQ(WakeDestinations("192.168.1.255", false),
            (V{"255.255.255.255:9", "192.168.1.255:9", "192.168.1.255:7"}));
  EXPECT_EQ(WakeDestinations("192.168.1.255", true), WakeDestinations("192.168.1.255", false));
  // IPv6 needs the brackets to keep its own colons apart from the port. SendWakePacket refuses
  // such a destination, so with the real send part these two would count as failed sends.
  EXPECT_EQ(WakeDestinations("fe80::1", true),
            (V{"255.255.255.255:9", "[fe80::1]:9", "[fe80::1]:7"}));
}

// Records every datagram instead of sending it; destinations in `failing`
// fail.
struct Recorder {
  std::mutex mu;
  std::vector<std::pair<std::string, Bytes>> sent;
  std::vector<std::chrono::milliseconds> pauses;
  // Destination to error text. A destination listed here fails on every pass and leaves no entry
  // in sent.
  std::map<std::string, std::string> failing;

  // The parts capture this Recorder by pointer, so it must outlive the sender and stay where it
  // is.
  WakeSender Sender() {
    return WakeSender(WakeSender::Parts{
        .send = [this](const std::string& dest, std::span<const std::uint8_t> p) -> Result<> {
          std::lock_guard lock(mu);
          if (auto it = failing.find(dest); it != failing.end()) return Fail(it->second);
          // The span only borrows the packet, so the bytes are copied to be compared after Send
          // has returned.
          sent.emplace_back(dest, Bytes(p.begin(), p.end()));
          return {};
        },
        .destinations = WakeDestinations,
        .pause = [this](std::chrono::milliseconds d) { pauses.push_back(d); }});
  }
  std::vector<std::string> Destinations() {
    std::vector<std::string> out;
    for (auto& [d, p] : sent) out.push_back(d);
    return out;
  }
};

struct SendCase {
  std::string name;
  std::vector<protocol::WakeTarget> targets;
  std::map<std::string, std::string> failing;
  WakeOutcome want;
  std::vector<std::string> wantDestinations;  // in order, over the three passes
};

class WakeSenderTest : public ::testing::TestWithParam<SendCase> {};

TEST_P(WakeSenderTest, CountsDatagramsAndKeepsTheFirstError) {
  const SendCase& c = GetParam();
  Recorder rec;
  // Set before Send, since the send part looks it up for each datagram.
  rec.failing = c.failing;
  EXPECT_EQ(rec.Sender().Send(c.targets), c.want);
  EXPECT_EQ(rec.Destinations(), c.wantDestinations);
  // Two pauses separate three passes. This holds for every case, even with no targets or only bad
  // addresses, so a shortcut out of Send for those would fail here.
  EXPECT_EQ(rec.pauses, (std::vector{kWakePassPause, kWakePassPause}));
}

// Repeats the list as a whole: a, b becomes a, b, a, b, a, b. A pass covers every destination
// before the next one starts, so a sender that sent three copies to each in turn would not match.
std::vector<std::string> Times3(std::vector<std::string> pass) {
  std::vector<std::string> out;
  for (int i = 0; i < 3; ++i) out.insert(out.end(), pass.begin(), pass.end());
  return out;
}

const std::string kBad8 = "不是网卡地址: \"02:00:5e:10:00:00:00:01\"";

// The count is successful sends over all passes: three destinations give 9, and with port 7
// failing 9 - 3 = 6. An error is reported only when the count is 0, and then it is the first one
// met: with every send failing that is the limited broadcast's, because it leads the list.
INSTANTIATE_TEST_SUITE_P(
    Targets, WakeSenderTest,
    ::testing::Values(
        SendCase{"limited_broadcast_only",
                 {{.mac = "00:1a:2b:3c:4d:5e", .broadcast = "255.255.255.255", .wired = true}},
                 {},
                 {3, ""},
                 Times3({"255.255.255.255:9"})},
        SendCase{"no_broadcast",
                 {{.mac = "00:1a:2b:3c:4d:5e"}},
                 {},
                 {3, ""},
                 Times3({"255.255.255.255:9"})},
        SendCase{"directed_broadcast_nine_datagrams",
                 {{.mac = "00:1a:2b:3c:4d:5e", .broadcast = "192.168.1.255"}},
                 {},
                 {9, ""},
                 Times3({"255.255.255.255:9", "192.168.1.255:9", "192.168.1.255:7"})},
        SendCase{"eight_byte_address_fails_that_target_only",
                 {{.mac = "02:00:5e:10:00:00:00:01", .broadcast = "10.0.0.255"},
                  {.mac = "00:1a:2b:3c:4d:5e"}},
                 {},
                 {3, ""},
                 Times3({"255.255.255.255:9"})},
        SendCase{"only_bad_addresses_give_the_first_error",
                 {{.mac = "02:00:5e:10:00:00:00:01"}, {.mac = "nope"}},
                 {},
                 {0, kBad8},
                 {}},
        SendCase{"no_targets", {}, {}, {0, kNothingToWake}, {}},
        SendCase{"failed_sends_are_not_counted",
                 {{.mac = "00:1a:2b:3c:4d:5e", .broadcast = "192.168.1.255"}},
                 {{"192.168.1.255:7", "sendto: permission denied"}},
                 {6, ""},
                 Times3({"255.255.255.255:9", "192.168.1.255:9"})},
        SendCase{"every_send_failing_gives_the_first_failure",
                 {{.mac = "00:1a:2b:3c:4d:5e", .broadcast = "192.168.1.255"}},
                 {{"255.255.255.255:9", "network unreachable"},
                  {"192.168.1.255:9", "nine"},
                  {"192.168.1.255:7", "seven"}},
                 {0, "network unreachable"},
                 {}},
        SendCase{"bad_address_error_before_send_failure",
                 {{.mac = "nope"}, {.mac = "00:1a:2b:3c:4d:5e"}},
                 {{"255.255.255.255:9", "network unreachable"}},
                 {0, "不是网卡地址: \"nope\""},
                 {}}),
    [](const auto& info) { return info.param.name; });

TEST(WakeSenderTest, EachTargetGetsItsOwnPacket) {
  Recorder rec;
  auto out = rec.Sender().Send({{.mac = "00:1a:2b:3c:4d:5e"}, {.mac = "aa:bb:cc:dd:ee:ff"}});
  EXPECT_EQ(out, (WakeOutcome{6, ""}));
  ASSERT_EQ(rec.sent.size(), 6u);
  for (std::size_t i = 0; i < rec.sent.size(); ++i) {
    // Each pass goes through the targets in order, so with one destination apiece the packets
    // alternate: even entries belong to the first target, odd ones to the second.
    const std::string mac = i % 2 == 0 ? "00:1a:2b:3c:4d:5e" : "aa:bb:cc:dd:ee:ff";
    auto want = MagicPacket(mac);
    ASSERT_TRUE(want.has_value());
    EXPECT_EQ(rec.sent[i].second, Bytes(want->begin(), want->end())) << i;
  }
}

TEST(SendWakePacketTest, RefusesDestinationsThatAreNotNumericIPv4) {
  // As long as a real magic packet, so that the destination is what gets refused.
  const Bytes p(102, 0xFF);
  // In turn: a host name, an IPv6 address, no port, a port that is no number, a port above 65535
  // and no host. The error must name the destination as it was given.
  for (std::string dest : {"printer.local:9", "[fe80::1]:9", "192.168.1.255", "192.168.1.255:x",
                           "192.168.1.255:70000", ":9"}) {
    auto r = SendWakePacket(dest, p);
    ASSERT_FALSE(r.has_value()) << dest;
    EXPECT_THAT(r.error().text, ::testing::StartsWith("udp " + dest + ": ")) << dest;
  }
}

}  // namespace
}  // namespace corvane::net
