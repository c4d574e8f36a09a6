/*
 * Checks the connection log from its time text and address classes up to the merging of
 * connections and the saved file. begin opens or continues a device's record and returns a handle,
 * end closes the record through that handle, and records lists them oldest first. With a
 * directory, a change marks a save as due, and flush, the writer thread or the destructor then
 * writes the whole list as one JSON array, which a new log loads again. An empty directory name
 * keeps the log in memory. The save tests inject a steady clock and a saver, and can switch the
 * writer thread off to control when a write happens.
 */
#include "host/conn_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "util/atomic_file.h"
#include "util/clock.h"

namespace corvane::host {
namespace {

namespace fs = std::filesystem;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;

// 2023-11-14T22:13:20Z, the FakeClock's default start.
const util::SysTime kT0{seconds(1'700'000'000)};

// A directory of its own for one test, removed with its contents at the end. Declare it before the
// log: the log's destructor may still save into it, and locals are destroyed in reverse order.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() /
            ("conn_log_test_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload reports a failed removal without throwing, which would end the
    // program if it happened in a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Gives the text expected in the machine's own time zone, so the file tests pass in whichever zone
// they run. The offset is looked up for t itself, because it can change over the year.
std::string Local(util::SysTime t) { return FormatRFC3339Nano(ConnTime(t), LocalUTCOffset(t)); }

// ---- times ----

struct FormatCase {
  std::string name;
  // gtest shows a case by its name (not as raw bytes in the test list).
  friend void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }
  ConnTime time;
  // Affects the written text only; time is the instant and does not depend on it.
  seconds offset;
  std::string text;
};

class TimeFormat : public ::testing::TestWithParam<FormatCase> {};

// Formatting adds the offset and parsing takes it away again, so the instant must survive the
// round trip. For example, 22:13:20Z at +05:30 is written as 03:43:20 on the next day and read
// back as 22:13:20Z.
TEST_P(TimeFormat, WritesGoRFC3339NanoAndReadsItBack) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(FormatRFC3339Nano(c.time, c.offset), c.text);
  auto back = ParseRFC3339(c.text);
  ASSERT_TRUE(back.has_value()) << back.error().text;
  EXPECT_EQ(*back, c.time);
}

// The fraction has up to nine digits with trailing zeros dropped: 120,000,000 ns gives .12 and 500
// ns gives .0000005. Half a second before the epoch must round down to 23:59:59 and add .5, not
// round towards zero. The zero time has one fixed text, whatever the offset, since a shifted one
// would no longer be the marker for "not ended".
INSTANTIATE_TEST_SUITE_P(
    Layout, TimeFormat,
    ::testing::Values(
        FormatCase{"WholeSecondsUTC", ConnTime(kT0), seconds(0), "2023-11-14T22:13:20Z"},
        FormatCase{"NineDigits", ConnTime(kT0 + nanoseconds(123456789)), seconds(0),
                   "2023-11-14T22:13:20.123456789Z"},
        FormatCase{"TrailingZerosDropped", ConnTime(kT0 + nanoseconds(120'000'000)), seconds(0),
                   "2023-11-14T22:13:20.12Z"},
        FormatCase{"OneNanosecond", ConnTime(kT0 + nanoseconds(1)), seconds(0),
                   "2023-11-14T22:13:20.000000001Z"},
        FormatCase{"PositiveOffsetCrossesMidnight", ConnTime(kT0), seconds(5 * 3600 + 1800),
                   "2023-11-15T03:43:20+05:30"},
        FormatCase{"NegativeOffset", ConnTime(kT0 + nanoseconds(500)), seconds(-8 * 3600),
                   "2023-11-14T14:13:20.0000005-08:00"},
        FormatCase{"BeforeTheEpoch", ConnTime(util::SysTime(nanoseconds(-500'000'000))), seconds(0),
                   "1969-12-31T23:59:59.5Z"},
        FormatCase{"LeapDay", ConnTime(util::SysTime(seconds(951'782'400))), seconds(0),
                   "2000-02-29T00:00:00Z"},
        FormatCase{"ZeroTimeIgnoresOffset", ConnTime{}, seconds(7200), "0001-01-01T00:00:00Z"}),
    [](const auto& info) { return info.param.name; });

TEST(TimeParse, AcceptsAnyOffsetAndLongFractions) {
  // Ten fraction digits: the last 1 is below a nanosecond and is cut off, not rounded.
  auto t = ParseRFC3339("2023-11-15T03:43:20.1234567891+05:30");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(*t, ConnTime(kT0 + nanoseconds(123456789)));  // digits past the ninth dropped
  // Go's zero instant written in another offset is still the zero time.
  auto z = ParseRFC3339("0001-01-01T02:00:00+02:00");
  ASSERT_TRUE(z.has_value());
  EXPECT_TRUE(z->IsZero());
  // An offset of -00:00 is accepted and means the same as Z.
  auto y0 = ParseRFC3339("2000-01-01T00:00:00-00:00");
  ASSERT_TRUE(y0.has_value());
  EXPECT_EQ(*y0, ConnTime(util::SysTime(seconds(946'684'800))));
}

// The parser is strict about form and range. T and Z must be upper case, numbers need their full
// width, an offset needs its colon, and a dot needs a digit after it. Day 30 of February, hour 24
// and second 60 are refused and not carried over into the next unit.
TEST(TimeParse, RejectsWhatIsNotRFC3339) {
  for (std::string_view bad : {
           "",
           "2023-11-14 22:13:20Z",
           "2023-11-14T22:13:20",
           "2023-11-14t22:13:20Z",
           "2023-11-14T22:13:20z",
           "2023-02-30T00:00:00Z",
           "2023-13-01T00:00:00Z",
           "2023-11-14T24:00:00Z",
           "2023-11-14T22:60:00Z",
           "2023-11-14T22:13:60Z",
           "2023-11-14T22:13:20.Z",
           "2023-11-14T22:13:20+0530",
           "2023-11-14T22:13:20+24:00",
           "2023-11-14T22:13:20+05:60",
           "2023-11-14T22:13:20Zjunk",
           "23-11-14T22:13:20Z",
           "2023-1-14T22:13:20Z",
           "+023-11-14T22:13:20Z",
           "1500-01-01T00:00:00Z",  // representable in Go but not in this clock's range
       }) {
    EXPECT_FALSE(ParseRFC3339(bad).has_value()) << bad;
  }
}

TEST(TimeFormat, LocalOffsetRoundTrips) {
  // The last value falls in June 2023 and the others in November, so in a zone with daylight
  // saving time the test covers two different offsets.
  for (util::SysTime t :
       {kT0, kT0 + nanoseconds(987654321), util::SysTime(seconds(1'688'000'000))}) {
    std::string text = Local(t);
    auto back = ParseRFC3339(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, ConnTime(t)) << text;
  }
}

// ---- via ----

struct ViaCase {
  std::string name;
  // gtest shows a case by its name (not as raw bytes in the test list).
  friend void PrintTo(const ViaCase& c, std::ostream* os) { *os << c.name; }
  std::string addr;
  std::string via;
  // The address as the log stores it: the port is cut off, and with it the brackets around an IPv6
  // address.
  std::string host;
};

class Via : public ::testing::TestWithParam<ViaCase> {};

TEST_P(Via, ClassifiesTheRemoteAddress) {
  EXPECT_EQ(via(GetParam().addr), (ViaResult{GetParam().via, GetParam().host}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Via,
    ::testing::Values(
        ViaCase{"LoopbackV4", "127.0.0.1:51000", "local", "127.0.0.1"},
        ViaCase{"LoopbackV4Range", "127.8.9.10:1", "local", "127.8.9.10"},
        ViaCase{"LoopbackV6", "[::1]:443", "local", "::1"},
        ViaCase{"BareV6IsTakenWhole", "::1", "local", "::1"},
        ViaCase{"MappedLoopback", "[::ffff:127.0.0.1]:9", "local", "::ffff:127.0.0.1"},
        ViaCase{"Private192", "192.168.1.20:5000", "lan", "192.168.1.20"},
        ViaCase{"Private10", "10.0.0.1:1", "lan", "10.0.0.1"},
        ViaCase{"Private172Low", "172.16.0.1:1", "lan", "172.16.0.1"},
        ViaCase{"Private172High", "172.31.255.255:1", "lan", "172.31.255.255"},
        ViaCase{"Public172", "172.32.0.1:1", "internet", "172.32.0.1"},
        ViaCase{"LinkLocalV4", "169.254.10.20:1", "lan", "169.254.10.20"},
        ViaCase{"MappedPrivate", "[::ffff:192.168.0.9]:1", "lan", "::ffff:192.168.0.9"},
        ViaCase{"UniqueLocalFc", "[fc00::1]:1", "lan", "fc00::1"},
        ViaCase{"UniqueLocalFd", "[fdff:ffff::1]:1", "lan", "fdff:ffff::1"},
        ViaCase{"LinkLocalV6", "[fe80::1]:80", "lan", "fe80::1"},
        ViaCase{"LinkLocalV6Top", "[febf::1]:80", "lan", "febf::1"},
        ViaCase{"LinkLocalV6WithZone", "[fe80::1%eth0]:80", "lan", "fe80::1%eth0"},
        ViaCase{"SiteLocalIsNotLan", "[fec0::1]:80", "internet", "fec0::1"},
        ViaCase{"PublicV4", "8.8.8.8:53", "internet", "8.8.8.8"},
        ViaCase{"PublicV6", "[2001:db8::1]:443", "internet", "2001:db8::1"},
        ViaCase{"Unspecified", "0.0.0.0:1", "internet", "0.0.0.0"},
        ViaCase{"BareV4", "192.168.1.20", "lan", "192.168.1.20"},
        ViaCase{"HostName", "example.com:80", "internet", "example.com"},
        ViaCase{"LocalhostIsNotAnIP", "localhost:80", "internet", "localhost"},
        ViaCase{"BracketsWithoutPort", "[::1]", "internet", "[::1]"},
        ViaCase{"NotAnAddress", "garbage", "internet", "garbage"},
        ViaCase{"LooseV4IsNotAnIP", "127.1:80", "internet", "127.1"},
        ViaCase{"Empty", "", "internet", ""},
        ViaCase{"TailnetV4", "100.101.102.103:7890", "tailscale", "100.101.102.103"},
        ViaCase{"TailnetBeatsLan", "[fd7a:115c:a1e0::1]:7890", "tailscale", "fd7a:115c:a1e0::1"},
        ViaCase{"TailnetLowestV4", "100.64.0.1:7890", "tailscale", "100.64.0.1"},
        ViaCase{"BelowTailnetV4", "100.63.255.255:1", "internet", "100.63.255.255"},
        ViaCase{"AboveTailnetV4", "100.128.0.1:1", "internet", "100.128.0.1"},
        // A dual-stack listener reports IPv4 peers in this form.
        ViaCase{"MappedTailnetV4", "[::ffff:100.100.1.1]:7890", "tailscale", "::ffff:100.100.1.1"},
        ViaCase{"NextV6PrefixIsLan", "[fd7a:115c:a1e1::1]:1", "lan", "fd7a:115c:a1e1::1"},
        ViaCase{"TailnetName", "laptop.tail1234.ts.net:7890", "tailscale",
                "laptop.tail1234.ts.net"},
        ViaCase{"TailnetBareHostWithBrackets", "[fd7a:115c:a1e0::2]", "tailscale",
                "[fd7a:115c:a1e0::2]"}),
    [](const auto& info) { return info.param.name; });

struct TailnetHostCase {
  std::string name;
  friend void PrintTo(const TailnetHostCase& c, std::ostream* os) { *os << c.name; }
  std::string host;
  bool tailnet;
};

class TailnetHost : public ::testing::TestWithParam<TailnetHostCase> {};

TEST_P(TailnetHost, FollowsTheAddressRule) {
  EXPECT_EQ(IsTailnetHost(GetParam().host), GetParam().tailnet);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TailnetHost,
    ::testing::Values(TailnetHostCase{"LowestV4", "100.64.0.0", true},
                      TailnetHostCase{"HighestV4", "100.127.255.255", true},
                      TailnetHostCase{"JustBelowV4", "100.63.255.255", false},
                      TailnetHostCase{"JustAboveV4", "100.128.0.0", false},
                      TailnetHostCase{"OtherFirstByte", "101.64.0.1", false},
                      TailnetHostCase{"MappedV4", "::ffff:100.64.0.1", true},
                      TailnetHostCase{"V6Prefix", "fd7a:115c:a1e0::", true},
                      TailnetHostCase{"V6PrefixEnd", "fd7a:115c:a1e0:ffff:ffff:ffff:ffff:ffff",
                                      true},
                      TailnetHostCase{"V6NextPrefix", "fd7a:115c:a1e1::", false},
                      TailnetHostCase{"V6Brackets", "[fd7a:115c:a1e0::1]", true},
                      TailnetHostCase{"V4Brackets", "[100.64.0.1]", true},
                      TailnetHostCase{"V6WithZone", "fd7a:115c:a1e0::1%eth0", true},
                      TailnetHostCase{"Name", "pc.tail-abc.ts.net", true},
                      TailnetHostCase{"NameTrailingDot", "pc.tail-abc.ts.net.", true},
                      TailnetHostCase{"NameTwoTrailingDots", "pc.tail-abc.ts.net..", false},
                      TailnetHostCase{"NameUpperCase", "PC.TS.NET", true},
                      TailnetHostCase{"NameWithoutDotBefore", "evil-ts.net", false},
                      TailnetHostCase{"SuffixOnly", "ts.net", false},
                      TailnetHostCase{"SuffixInside", "ts.net.example.com", false},
                      TailnetHostCase{"Localhost", "127.0.0.1", false},
                      TailnetHostCase{"Empty", "", false}),
    [](const auto& info) { return info.param.name; });

// ---- merging ----

class ConnLogTest : public ::testing::Test {
 protected:
  // Declared before log_, whose initializer uses it: members are built in this order and destroyed
  // in reverse.
  util::FakeClock clock_{kT0};
  std::unique_ptr<ConnLog> log_ = newConnLog("", clock_);
};

TEST_F(ConnLogTest, ReconnectWithinTwoMinutesContinuesTheRecord) {
  auto a = log_->begin("dev1", "Phone", "192.168.1.20:5000");
  clock_.Advance(seconds(10));
  log_->end(a);
  clock_.Advance(seconds(30));
  auto b = log_->begin("dev1", "Phone", "10.0.0.7:6000");
  // The gap of 30 seconds is inside the window, so the second connection gets the same handle,
  // though it comes from another address.
  EXPECT_EQ(a, b);
  ASSERT_EQ(log_->records().size(), 1u);
  EXPECT_TRUE(log_->records()[0].end.IsZero());  // open again
  clock_.Advance(seconds(5));
  log_->end(b);
  ConnRecord r = log_->records()[0];
  EXPECT_EQ(r.start, ConnTime(kT0));
  // 10 seconds connected, 30 away and 5 connected again make 45: the pause counts as part of the
  // record.
  EXPECT_EQ(r.end, ConnTime(kT0 + seconds(45)));
  EXPECT_EQ(r.via, "lan");
  EXPECT_EQ(r.addr, "192.168.1.20");  // the creating connection's address stays
}

TEST_F(ConnLogTest, ReconnectAfterTheWindowStartsANewRecord) {
  struct Case {
    seconds gap;
    std::size_t records;
  };
  // The window excludes its end: a return after 119 seconds continues the record, while exactly
  // 120 already starts a new one.
  for (Case c : {Case{seconds(119), 1}, Case{seconds(120), 2}, Case{seconds(121), 2}}) {
    log_ = newConnLog("", clock_);
    // The log is replaced by an empty one before the clock goes back, so no record from the
    // previous case lies in the future.
    clock_.Set(kT0);
    log_->end(log_->begin("dev1", "Phone", "127.0.0.1:1"));
    clock_.Advance(c.gap);
    log_->end(log_->begin("dev1", "Phone", "8.8.8.8:1"));
    auto recs = log_->records();
    ASSERT_EQ(recs.size(), c.records) << c.gap.count();
    if (c.records == 2) {
      EXPECT_EQ(recs[0].end, ConnTime(kT0));
      EXPECT_EQ(recs[1].start, ConnTime(kT0 + c.gap));
      EXPECT_EQ(recs[1].via, "internet");
    }
  }
}

TEST_F(ConnLogTest, SimultaneousConnectionsShareOneRecord) {
  auto a = log_->begin("dev1", "Phone", "192.168.1.20:1");
  clock_.Advance(seconds(300));  // the open record does not expire
  auto b = log_->begin("dev1", "Phone", "192.168.1.20:2");
  EXPECT_EQ(a, b);
  clock_.Advance(seconds(1));
  // Two connections hold the record, so the first end only lowers their number. The record closes
  // with the second, at 300 + 1 + 1 = 302 seconds.
  log_->end(a);
  EXPECT_TRUE(log_->records()[0].end.IsZero());
  clock_.Advance(seconds(1));
  log_->end(b);
  EXPECT_EQ(log_->records()[0].end, ConnTime(kT0 + seconds(302)));
  clock_.Advance(seconds(1));
  log_->end(b);  // a stray extra end moves nothing
  EXPECT_EQ(log_->records()[0].end, ConnTime(kT0 + seconds(302)));
  ASSERT_EQ(log_->records().size(), 1u);
}

TEST_F(ConnLogTest, DevicesDoNotShareAndTheNewestRecordIsContinued) {
  log_->end(log_->begin("dev1", "A", "127.0.0.1:1"));
  // 200 seconds are past the two-minute window, so the next begin for dev1 opens a second record
  // for it.
  clock_.Advance(seconds(200));
  auto first = log_->begin("dev1", "A", "127.0.0.1:1");  // new record (window passed)
  auto other = log_->begin("dev2", "B", "127.0.0.1:1");
  EXPECT_NE(first, other);
  log_->end(first);
  clock_.Advance(seconds(10));
  auto again = log_->begin("dev1", "", "127.0.0.1:1");
  // The search goes by device: dev2's record is the last in the list, yet dev1 continues its own
  // newest one and not the older record from the start of the test.
  EXPECT_EQ(again, first);
  EXPECT_EQ(log_->records().size(), 3u);
}

TEST_F(ConnLogTest, NameIsUpdatedUnlessEmpty) {
  auto a = log_->begin("dev1", "Old", "127.0.0.1:1");
  // dev1 is still connected, so this continues the open record and only changes its name.
  log_->begin("dev1", "New", "127.0.0.1:1");
  EXPECT_EQ(log_->records()[0].device_name, "New");
  log_->begin("dev1", "", "127.0.0.1:1");
  EXPECT_EQ(log_->records()[0].device_name, "New");
}

TEST_F(ConnLogTest, The201stRecordDropsTheOldestAndOldHandlesStayValid) {
  auto oldest = log_->begin("dev0", "", "127.0.0.1:1");
  // With dev0 this makes 201 records, one more than the limit, so dev0 falls off the front even
  // though its connection is still open.
  for (int i = 1; i <= 200; ++i) log_->begin("dev" + std::to_string(i), "", "127.0.0.1:1");
  auto recs = log_->records();
  ASSERT_EQ(recs.size(), kMaxConnRecords);
  EXPECT_EQ(recs.front().device_id, "dev1");
  EXPECT_EQ(recs.back().device_id, "dev200");
  // The caller may hold a handle for longer than the list keeps the record, so a handle must stay
  // usable after the drop.
  log_->end(oldest);  // no longer listed; must not crash or come back
  EXPECT_EQ(log_->records().front().device_id, "dev1");
  // The dropped device, coming back, gets a fresh record at the end.
  log_->begin("dev0", "", "127.0.0.1:1");
  EXPECT_EQ(log_->records().back().device_id, "dev0");
  // The list was full again, so the fresh dev0 record pushed out dev1.
  EXPECT_EQ(log_->records().front().device_id, "dev2");
}

TEST_F(ConnLogTest, ObserverSeesNewRecordsOnlyAndRunsOutsideTheLock) {
  std::vector<ConnRecord> seen;
  log_->setObserver([&](const ConnRecord& r) {
    seen.push_back(r);
    // Equal sizes also show that the record is already in the list when the observer is told of
    // it.
    EXPECT_EQ(log_->records().size(), seen.size());  // would deadlock under the lock
  });
  auto a = log_->begin("dev1", "Phone", "127.0.0.1:1");
  log_->begin("dev1", "Phone", "127.0.0.1:1");  // continued: not new
  log_->begin("dev2", "Pad", "[::1]:1");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].device_id, "dev1");
  EXPECT_EQ(seen[0].start, ConnTime(kT0));
  EXPECT_TRUE(seen[0].end.IsZero());
  EXPECT_EQ(seen[1].via, "local");
  // An empty function removes the observer. The log goes on recording without it.
  log_->setObserver({});
  log_->begin("dev3", "", "127.0.0.1:1");
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(ConnLogTest, NullHandleIsIgnored) {
  log_->end(nullptr);
  EXPECT_TRUE(log_->records().empty());
}

TEST(ConnLogMemory, EmptyDirWritesNothing) {
  util::FakeClock clock;
  auto log = newConnLog("", clock);
  EXPECT_TRUE(log->path().empty());
  log->end(log->begin("dev1", "Phone", "127.0.0.1:1"));
  EXPECT_EQ(log->records().size(), 1u);
  // Without a file a change never makes a save due, and flush succeeds with nothing to do.
  EXPECT_FALSE(log->saveDue().has_value());
  EXPECT_TRUE(log->flush().has_value());
}

TEST(ConnLogTailnet, TailnetAddressesAreLoggedAsTailscale) {
  util::FakeClock clock;
  auto log = newConnLog("", clock);
  log->begin("dev1", "", "[::ffff:100.100.1.1]:7890");
  log->begin("dev2", "", "[fd7a:115c:a1e0::7]:7890");
  auto recs = log->records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].via, "tailscale");
  EXPECT_EQ(recs[1].via, "tailscale");
}

// ---- the file ----

std::string ReadText(const fs::path& p) {
  // A failed read becomes a marker text that is not JSON, so a comparison fails and shows the
  // cause.
  auto t = util::ReadFile(p);
  return t ? *t : std::string("<unreadable>");
}

TEST(ConnLogFile, WrittenCompactWithOwnerOnlyModeAndNoTempLeft) {
  TempDir dir;
  util::FakeClock clock(kT0 + nanoseconds(250'000'000));
  auto log = newConnLog(dir.path(), clock);
  EXPECT_EQ(log->path(), dir.path() / "connections.json");
  EXPECT_FALSE(fs::exists(log->path()));  // nothing until a device connects

  auto a = log->begin("dev<1>", "Phone & Pad", "192.168.1.20:5000");
  ASSERT_TRUE(log->flush().has_value());
  const std::string start = Local(kT0 + nanoseconds(250'000'000));
  // The whole text is compared, so the order of the fields and the absence of spaces are fixed
  // too. An open record is written with the zero time as its end.
  EXPECT_EQ(ReadText(log->path()),
            "[{\"device_id\":\"dev\\u003c1\\u003e\",\"device_name\":\"Phone \\u0026 Pad\","
            "\"via\":\"lan\",\"addr\":\"192.168.1.20\",\"start\":\"" +
                start + "\",\"end\":\"0001-01-01T00:00:00Z\"}]");
  // Exactly read and write for the owner, because the file tells who connected and from where.
  EXPECT_EQ(fs::status(log->path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(dir.path() / "connections.json.tmp"));

  clock.Advance(seconds(3));
  log->end(a);
  ASSERT_TRUE(log->flush().has_value());
  // The start was at .25 of a second and 3 seconds passed, so the end is at 3.25 after kT0.
  EXPECT_THAT(
      ReadText(log->path()),
      ::testing::HasSubstr("\"end\":\"" + Local(kT0 + nanoseconds(3'250'000'000)) + "\"}]"));
}

TEST(ConnLogFile, ReloadGivesTheSameRecordsAndTheSameText) {
  TempDir dir;
  util::FakeClock clock;
  std::string text;
  {
    auto log = newConnLog(dir.path(), clock);
    log->end(log->begin("dev1", "Phone", "192.168.1.20:1"));
    clock.Advance(seconds(500));
    log->end(log->begin("dev2", "Pad", "[2001:db8::1]:1"));
    ASSERT_TRUE(log->flush().has_value());
    text = ReadText(log->path());
  }
  auto again = newConnLog(dir.path(), clock);
  auto recs = again->records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0],
            (ConnRecord{"dev1", "Phone", "lan", "192.168.1.20", ConnTime(kT0), ConnTime(kT0)}));
  EXPECT_EQ(recs[1].via, "internet");
  EXPECT_EQ(recs[1].end, ConnTime(kT0 + seconds(500)));
  // A new save writes the loaded records back unchanged, then the new one.
  clock.Advance(seconds(500));
  again->begin("dev3", "", "127.0.0.1:1");
  ASSERT_TRUE(again->flush().has_value());
  std::string after = ReadText(again->path());
  ASSERT_GT(after.size(), text.size());
  // The last byte of the first text is the closing bracket, where the longer list goes on with a
  // comma. Everything before it must be byte for byte the same.
  EXPECT_EQ(after.substr(0, text.size() - 1), text.substr(0, text.size() - 1));
}

TEST(ConnLogFile, LoadedOpenRecordEndsAtItsStart) {
  TempDir dir;
  ASSERT_TRUE(util::WriteFileAtomic(
                  dir.path() / "connections.json",
                  R"([{"device_id":"a","device_name":"A","via":"lan","addr":"10.0.0.1",)"
                  R"("start":"2023-11-14T20:00:00Z","end":"2023-11-14T20:05:00.5+01:00"},)"
                  R"({"DEVICE_ID":"b","via":"local","addr":"::1",)"
                  R"("start":"2023-11-15T00:13:20+02:00","end":"0001-01-01T00:00:00Z"}])")
                  .has_value());
  util::FakeClock clock(kT0);
  auto log = newConnLog(dir.path(), clock);
  auto recs = log->records();
  ASSERT_EQ(recs.size(), 2u);
  // The end is 20:05:00.5 at +01:00, which is 19:05:00.5Z. It lies before the start and is kept as
  // it was written.
  EXPECT_EQ(recs[0].end,
            ConnTime(util::SysTime(seconds(1'699'988'700) + nanoseconds(500'000'000))));
  // The key is in upper case in the file: field names are matched without regard to case.
  EXPECT_EQ(recs[1].device_id, "b");
  // 00:13:20 at +02:00 on the 15th is 22:13:20Z on the 14th, which is kT0.
  EXPECT_EQ(recs[1].start, ConnTime(kT0));
  // No connection survives a restart, so a record saved as open is closed on loading, at its
  // start, the one time known for it.
  EXPECT_EQ(recs[1].end, recs[1].start);
  // Ended "now" by the load, so the device's return continues the record.
  auto h = log->begin("b", "B", "[::1]:2");
  EXPECT_EQ(log->records().size(), 2u);
  EXPECT_EQ(log->records()[1].device_name, "B");
  log->end(h);
}

// Damage to the array as a whole gives an empty log, even if a good record stands before the
// break. Inside a sound array the damage stays local: a bad field loses its value but keeps its
// record, and entries that are not objects are skipped.
TEST(ConnLogFile, DamagedFilesKeepWhatDecodes) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> ids;
  };
  // Used twice in some cases, which also shows that loading does not merge records of the same
  // device.
  const std::string good = R"({"device_id":"ok","start":"2023-11-14T20:00:00Z"})";
  for (const Case& c : std::vector<Case>{
           {"NotJSON", "[" + good + ",", {}},
           {"Object", good, {}},
           {"Null", "null", {}},
           {"Empty", "", {}},
           {"BadTimeKeepsTheRecord",
            "[" + good + R"(,{"device_id":"x","start":"yesterday"},)" + good + "]",
            {"ok", "x", "ok"}},
           {"WrongTypeKeepsTheRecord",
            "[" + good + R"(,{"device_id":5},"str",)" + good + "]",
            {"ok", "", "ok"}},
           {"NonObjectsSkipped", "[1,null,[]," + good + R"(,"s",true])", {"ok"}},
           {"NullTimeIsZero", R"([{"device_id":"n","start":null}])", {"n"}},
       }) {
    TempDir dir;
    ASSERT_TRUE(util::WriteFileAtomic(dir.path() / "connections.json", c.text).has_value());
    util::FakeClock clock;
    auto log = newConnLog(dir.path(), clock);
    std::vector<std::string> ids;
    for (const auto& r : log->records()) ids.push_back(r.device_id);
    EXPECT_EQ(ids, c.ids) << c.name;
  }
}

ConnTime At(std::string_view rfc3339) {
  // Text that does not parse gives the zero time without failing the test, so pass only valid
  // times here.
  auto t = ParseRFC3339(rfc3339);
  return t ? *t : ConnTime{};
}

TEST(ConnLogFile, DamagedFieldsTakeTheirZeroValueAndTheRestIsKept) {
  TempDir dir;
  auto fixture = util::ReadFile(fs::path(CORVANE_TEST_DATA) / "host" / "connections_damaged.json");
  ASSERT_TRUE(fixture.has_value()) << fixture.error().text;
  // The log works on a copy in the temporary directory, so the shared fixture cannot be changed by
  // a save.
  ASSERT_TRUE(util::WriteFileAtomic(dir.path() / "connections.json", *fixture).has_value());
  util::FakeClock clock;
  auto log = newConnLog(dir.path(), clock, {.writerThread = false});
  const ConnTime eight = At("2023-11-14T20:00:00Z");
  // The records are compared whole: a field of the wrong type comes back empty while its
  // neighbours keep their values, as in number-name, which loses just the name.
  EXPECT_THAT(
      log->records(),
      ElementsAre(
          ConnRecord{"good", "Phone", "lan", "192.168.1.20", eight, At("2023-11-14T20:05:00Z")},
          // A zero start, and an end kept as written.
          ConnRecord{"bad-start", "Pad", "local", "::1", ConnTime{}, At("2023-11-14T20:00:00Z")},
          ConnRecord{"number-name", "", "internet", "8.8.8.8", eight, At("2023-11-14T20:01:00Z")},
          // A zero end: the record counts as closed at its start.
          ConnRecord{"number-end", "Watch", "", "", eight, eight},
          ConnRecord{"", "Laptop", "tailscale", "", At("2023-11-14T20:00:00.5Z"),
                     At("2023-11-14T20:00:01Z")},
          ConnRecord{"folded-case", "", "", "", ConnTime{}, At("2023-11-14T20:30:00Z")}));
}

TEST(ConnLogFile, LoadKeepsOnlyTheNewest200) {
  TempDir dir;
  std::string text = "[";
  for (int i = 0; i < 250; ++i) {
    if (i) text += ',';
    text += R"({"device_id":"d)" + std::to_string(i) + R"(","start":"2023-11-14T20:00:00Z"})";
  }
  text += "]";
  ASSERT_TRUE(util::WriteFileAtomic(dir.path() / "connections.json", text).has_value());
  util::FakeClock clock;
  auto log = newConnLog(dir.path(), clock);
  auto recs = log->records();
  ASSERT_EQ(recs.size(), kMaxConnRecords);
  // Of d0 to d249 the first 50 are dropped, so d50 comes first.
  EXPECT_EQ(recs.front().device_id, "d50");
}

TEST(ConnLogFile, UnwritableDirectoryKeepsTheListInMemory) {
  TempDir dir;
  util::FakeClock clock;
  // The log does not create the missing directories. It starts without an error and works from
  // memory.
  auto log = newConnLog(dir.path() / "missing" / "deeper", clock);
  log->end(log->begin("dev1", "", "127.0.0.1:1"));
  EXPECT_EQ(log->records().size(), 1u);
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

// ---- saving ----

// A steady clock that moves only when told to.
struct FakeSteady {
  SteadyTime now{std::chrono::hours(1)};
  std::function<SteadyTime()> Fn() {
    // Captures this, so the FakeSteady must outlive the log that calls the function.
    return [this] { return now; };
  }
};

// Writes through the real saver and keeps every text it was given; the
// first `failures` calls fail without writing. `during` runs inside each
// call, as a change made while a save is on the disk.
struct SaverSpy {
  std::mutex mu;
  std::vector<std::string> texts;
  // Counts down with each failing call. Those calls are recorded in texts too, so the number of
  // texts is the number of attempts, not of files written.
  int failures = 0;
  std::function<void()> during;

  ConnLogSaver Fn() {
    return [this](const fs::path& path, std::string_view text) -> Result<> {
      std::function<void()> run;
      {
        std::lock_guard lock(mu);
        texts.emplace_back(text);
        // Taking the function out of the member makes it run at most once, so a later save does
        // not repeat the change.
        run = std::exchange(during, {});
        if (failures > 0) {
          --failures;
          return Fail("disk full");
        }
      }
      // Runs after mu is released, so the function may call into the log or the spy without a
      // deadlock.
      if (run) run();
      return SaveConnFile(path, text);
    };
  }
  std::vector<std::string> Texts() {
    std::lock_guard lock(mu);
    return texts;
  }
};

std::vector<std::string> SavedIDs(const fs::path& dir, const util::Clock& clock) {
  std::vector<std::string> ids;
  // Reads the file back through a second log, so the ids are those that a restart would find.
  for (const auto& r : newConnLog(dir, clock, {.writerThread = false})->records()) {
    ids.push_back(r.device_id);
  }
  return ids;
}

TEST(ConnLogSave, ChangesOnlyMarkASaveDueAndABurstCostsOneWrite) {
  TempDir dir;
  util::FakeClock clock(kT0);
  FakeSteady steady;
  SaverSpy spy;
  const SteadyTime s0 = steady.now;
  auto log = newConnLog(dir.path(), clock,
                        {.steadyNow = steady.Fn(), .writerThread = false, .saver = spy.Fn()});
  EXPECT_FALSE(log->saveDue().has_value());

  auto a = log->begin("dev1", "Phone", "127.0.0.1:1");
  EXPECT_FALSE(fs::exists(log->path()));
  EXPECT_EQ(log->saveDue(), s0 + kConnSaveDelay);
  steady.now += std::chrono::milliseconds(400);
  // The end of dev1 and the start of dev2 come 400 ms after the first change and do not push the
  // save back. Otherwise a steady stream of connections could put it off for ever.
  log->end(a);
  auto b = log->begin("dev2", "Pad", "127.0.0.1:2");
  EXPECT_EQ(log->saveDue(), s0 + kConnSaveDelay);  // still the first change's save
  EXPECT_FALSE(fs::exists(log->path()));

  // flush writes at once, without waiting for the due time: the steady clock has not reached it
  // yet.
  ASSERT_TRUE(log->flush().has_value());
  EXPECT_EQ(spy.Texts().size(), 1u);
  EXPECT_FALSE(log->saveDue().has_value());
  EXPECT_EQ(SavedIDs(dir.path(), clock), (std::vector<std::string>{"dev1", "dev2"}));
  EXPECT_FALSE(fs::exists(dir.path() / "connections.json.tmp"));
  ASSERT_TRUE(log->flush().has_value());  // nothing pending: no write
  EXPECT_EQ(spy.Texts().size(), 1u);

  // The next change's save comes a whole delay after it, so after the last save too.
  steady.now += std::chrono::milliseconds(100);
  clock.Advance(seconds(7));
  log->end(b);
  // The successful save cleared the due time, so the delay counts from this change, 500 ms after
  // the first one, and not from the first.
  EXPECT_EQ(log->saveDue(), steady.now + kConnSaveDelay);
  log.reset();  // the destructor saves what is pending
  ASSERT_EQ(spy.Texts().size(), 2u);
  auto back = newConnLog(dir.path(), clock, {.writerThread = false})->records();
  ASSERT_EQ(back.size(), 2u);
  // Only the save in the destructor can have put this end into the file, since the earlier flush
  // ran while dev2 was still connected.
  EXPECT_EQ(back[1].end, ConnTime(kT0 + seconds(7)));
}

TEST(ConnLogSave, AChangeMadeWhileSavingIsSavedByTheNextSave) {
  TempDir dir;
  util::FakeClock clock;
  FakeSteady steady;
  SaverSpy spy;
  auto log = newConnLog(dir.path(), clock,
                        {.steadyNow = steady.Fn(), .writerThread = false, .saver = spy.Fn()});
  log->begin("dev1", "", "127.0.0.1:1");
  // Runs once the text for dev1 has been made, so dev2 cannot be in the file being written. The
  // log must notice that its list changed meanwhile and keep a save due.
  spy.during = [&] { log->begin("dev2", "", "127.0.0.1:1"); };
  ASSERT_TRUE(log->flush().has_value());
  EXPECT_EQ(SavedIDs(dir.path(), clock), (std::vector<std::string>{"dev1"}));
  EXPECT_EQ(log->saveDue(), steady.now + kConnSaveDelay);
  ASSERT_TRUE(log->flush().has_value());
  EXPECT_EQ(SavedIDs(dir.path(), clock), (std::vector<std::string>{"dev1", "dev2"}));
}

TEST(ConnLogSave, AFailedWriteStaysPendingAndIsTriedAgain) {
  TempDir dir;
  util::FakeClock clock;
  FakeSteady steady;
  SaverSpy spy;
  spy.failures = 1;
  auto log = newConnLog(dir.path(), clock,
                        {.saveDelay = std::chrono::milliseconds(0),
                         .steadyNow = steady.Fn(),
                         .writerThread = false,
                         .saver = spy.Fn()});
  log->begin("dev1", "", "127.0.0.1:1");
  // Separates the time of the change from the time of the failure, so the check below shows that
  // the retry is counted from the failure.
  steady.now += std::chrono::milliseconds(5);
  auto failed = log->flush();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text, "disk full");
  // Even a log that saves at once waits a second before trying the disk again.
  EXPECT_EQ(log->saveDue(), steady.now + kConnSaveDelay);
  EXPECT_FALSE(fs::exists(log->path()));
  // An explicit flush does not sit out that delay: the steady clock has not moved since the
  // failure.
  ASSERT_TRUE(log->flush().has_value());
  EXPECT_EQ(SavedIDs(dir.path(), clock), (std::vector<std::string>{"dev1"}));
  EXPECT_FALSE(log->saveDue().has_value());
}

TEST(ConnLogSave, TheWriterThreadSavesWithoutAFlush) {
  TempDir dir;
  util::FakeClock clock;
  std::promise<std::string> firstSave;
  // The writer thread uses this and the promise. Both are declared before the log, so they are
  // still there when its destructor runs the last save.
  std::atomic<bool> saved{false};
  auto log = newConnLog(dir.path(), clock,
                        {.saveDelay = std::chrono::milliseconds(0),
                         .saver = [&](const fs::path& path, std::string_view text) -> Result<> {
                           auto r = SaveConnFile(path, text);
                           // Setting a promise twice throws, so only the first save may do it. It
                           // happens after the file is written, so the test can read the file as
                           // soon as the future is ready.
                           if (!saved.exchange(true)) firstSave.set_value(std::string(text));
                           return r;
                         }});
  log->begin("dev1", "Phone", "127.0.0.1:1");
  auto done = firstSave.get_future();
  // A bound only so that a writer that never runs fails instead of hanging.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_THAT(done.get(), ::testing::HasSubstr("\"device_id\":\"dev1\""));
  EXPECT_EQ(SavedIDs(dir.path(), clock), (std::vector<std::string>{"dev1"}));
}

TEST(ConnLogSave, ConcurrentConnectionsAllReachTheFile) {
  TempDir dir;
  util::FakeClock clock;
  // 4 × 50 = 200 records, exactly the most that a log keeps. With more, the oldest would be
  // dropped and the count below would not match.
  constexpr int kThreads = 4, kPerThread = 50;
  {
    // With no delay the writer thread saves while the other threads still add records, so a change
    // lost between copying the list and clearing the due mark would show up.
    auto log = newConnLog(dir.path(), clock, {.saveDelay = std::chrono::milliseconds(0)});
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop changes it while the threads run.
      threads.emplace_back([&log, t] {
        for (int i = 0; i < kPerThread; ++i) {
          std::string id = "dev" + std::to_string(t) + "-" + std::to_string(i);
          // The ids are unique, so no two connections merge and each pair of calls leaves one
          // closed record.
          log->end(log->begin(id, "", "127.0.0.1:1"));
        }
      });
    }
    // The threads use the log by reference and must be done before it is destroyed at the end of
    // this block.
    for (auto& th : threads) th.join();
  }  // the destructor saves what the writer had not
  EXPECT_EQ(SavedIDs(dir.path(), clock).size(), static_cast<std::size_t>(kThreads * kPerThread));
  // Every record was saved closed (a load would close an open one itself).
  EXPECT_THAT(ReadText(dir.path() / "connections.json"),
              ::testing::Not(::testing::HasSubstr("\"end\":\"0001-01-01T00:00:00Z\"")));
}

}  // namespace
}  // namespace corvane::host
