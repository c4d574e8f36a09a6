#include "corvaned/flags.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::corvaned {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Parsed {
  ParsedFlags flags;
  std::string diag;
};

Parsed Parse(std::vector<std::string> args) {
  std::ostringstream diag;
  ParsedFlags f = ParseFlags(args, diag);
  return {std::move(f), diag.str()};
}

// The usage text exactly as Go's flag package prints it for these flags.
constexpr std::string_view kUsage =
    "Usage of corvaned:\n"
    "  -clipboard\n"
    "    \tShare this computer's clipboard text with connected devices (default true)\n"
    "  -config-dir string\n"
    "    \tCustom configuration & key directory\n"
    "  -listen string\n"
    "    \tExplicit listen address (default :<port>, dual-stack IPv4/IPv6)\n"
    "  -no-advertise\n"
    "    \tDisable LAN UDP discovery beacons\n"
    "  -pin string\n"
    "    \tAlso let in devices off your Tailscale account with this fixed pairing code\n"
    "  -pin-file string\n"
    "    \tA file holding the fixed pairing code (white space around it ignored), which keeps "
    "the code out of the process list; -pin wins over it, and either over $CORVANE_PIN\n"
    "  -port int\n"
    "    \tTCP listen port for corvaned (default 7890)\n"
    "  -request-permissions\n"
    "    \tTrigger macOS Screen Recording & Accessibility permission prompts on startup\n"
    "  -stun string\n"
    "    \tComma-separated STUN/TURN URLs (empty for LAN/Tailscale-only) (default "
    "\"stun:stun.cloudflare.com:3478,stun:stun.nextcloud.com:3478,stun:stun.sipgate.net:3478\")\n"
    "  -tailnet\n"
    "    \tRun the built-in Tailscale node: devices on the same Tailscale account connect "
    "without a code (default true)\n"
    "  -tailnet-control string\n"
    "    \tSelf-hosted control server for -tailnet, such as Headscale (default: Tailscale's "
    "own)\n"
    "  -wireguard string\n"
    "    \tA wg-quick configuration to join (default: wireguard.conf in the config directory, "
    "when there is one); its peers connect without a code\n";

TEST(Flags, DefaultsWithNoArguments) {
  Parsed p = Parse({});
  ASSERT_EQ(p.flags.outcome, ParseOutcome::kRun);
  EXPECT_EQ(p.flags.exit_status, 0);
  EXPECT_EQ(p.diag, "");
  const Options& o = p.flags.options;
  EXPECT_EQ(o.port, 7890);
  EXPECT_EQ(o.listen, "");
  EXPECT_EQ(o.pin, "");
  EXPECT_EQ(o.pin_file, "");
  EXPECT_EQ(o.config_dir, "");
  EXPECT_EQ(o.stun, kDefaultSTUN);
  EXPECT_FALSE(o.no_advertise);
  EXPECT_TRUE(o.tailnet);
  EXPECT_EQ(o.tailnet_control, "");
  EXPECT_EQ(o.wireguard, "");
  EXPECT_TRUE(o.clipboard);
  EXPECT_FALSE(o.request_permissions);
  EXPECT_THAT(o.rest, IsEmpty());
}

TEST(Flags, DefaultSTUNIsThreePublicServersOnPort3478) {
  std::vector<std::string> urls = SplitICEURLs(kDefaultSTUN);
  ASSERT_EQ(urls.size(), 3u);
  for (const std::string& u : urls) {
    EXPECT_TRUE(u.starts_with("stun:")) << u;
    EXPECT_TRUE(u.ends_with(":3478")) << u;
  }
}

struct GoodCase {
  std::string name;
  // gtest shows a case by its name (not as raw bytes in the test list).
  friend void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> args;
  std::function<void(const Options&)> check;
};

class FlagsAccepted : public ::testing::TestWithParam<GoodCase> {};

TEST_P(FlagsAccepted, ParsesLikeGo) {
  Parsed p = Parse(GetParam().args);
  ASSERT_EQ(p.flags.outcome, ParseOutcome::kRun) << p.diag;
  EXPECT_EQ(p.diag, "");
  GetParam().check(p.flags.options);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, FlagsAccepted,
    ::testing::Values(
        GoodCase{
            "OneDashNextArg", {"-port", "8000"}, [](const Options& o) { EXPECT_EQ(o.port, 8000); }},
        GoodCase{
            "TwoDashesEquals", {"--port=8001"}, [](const Options& o) { EXPECT_EQ(o.port, 8001); }},
        GoodCase{"TwoDashesNextArg",
                 {"--listen", "127.0.0.1:0"},
                 [](const Options& o) { EXPECT_EQ(o.listen, "127.0.0.1:0"); }},
        GoodCase{"IntBasesLikeStrconv",
                 {"-port", "0x1f90"},
                 [](const Options& o) { EXPECT_EQ(o.port, 8080); }},
        GoodCase{"IntLeadingZeroIsOctal",
                 {"-port=017"},
                 [](const Options& o) { EXPECT_EQ(o.port, 15); }},
        GoodCase{"IntUnderscoresAndSign",
                 {"-port=+7_890"},
                 [](const Options& o) { EXPECT_EQ(o.port, 7890); }},
        GoodCase{"IntNegativeAndZero",
                 {"-port=-1", "-port", "0"},
                 [](const Options& o) {
                   EXPECT_EQ(o.port, 0);  // the last one wins
                 }},
        GoodCase{"IntBinaryAndOctalPrefixes",
                 {"-port=0b101"},
                 [](const Options& o) { EXPECT_EQ(o.port, 5); }},
        GoodCase{"IntExtremes",
                 {"-port=-9223372036854775808"},
                 [](const Options& o) { EXPECT_EQ(o.port, INT64_MIN); }},
        GoodCase{"StringMayBeEmptyAfterEquals",
                 {"-stun=", "-pin="},
                 [](const Options& o) {
                   EXPECT_EQ(o.stun, "");
                   EXPECT_EQ(o.pin, "");
                 }},
        GoodCase{"StringValueMayLookLikeAFlag",
                 {"-pin", "-port"},
                 [](const Options& o) {
                   EXPECT_EQ(o.pin, "-port");
                   EXPECT_EQ(o.port, 7890);
                 }},
        GoodCase{"StringValueKeepsLaterEquals",
                 {"-tailnet-control=https://h/x?a=b"},
                 [](const Options& o) { EXPECT_EQ(o.tailnet_control, "https://h/x?a=b"); }},
        GoodCase{"BoolAloneIsTrue",
                 {"-no-advertise", "--request-permissions"},
                 [](const Options& o) {
                   EXPECT_TRUE(o.no_advertise);
                   EXPECT_TRUE(o.request_permissions);
                 }},
        GoodCase{"BoolFalseOnlyAfterEquals",
                 {"-tailnet=false", "--clipboard=0"},
                 [](const Options& o) {
                   EXPECT_FALSE(o.tailnet);
                   EXPECT_FALSE(o.clipboard);
                 }},
        GoodCase{"BoolDoesNotTakeTheNextArgument",
                 {"-tailnet", "false", "-port", "1"},
                 [](const Options& o) {
                   EXPECT_TRUE(o.tailnet);
                   EXPECT_EQ(o.port, 7890);
                   EXPECT_THAT(o.rest, ElementsAre("false", "-port", "1"));
                 }},
        GoodCase{"StopsAtFirstNonFlag",
                 {"-pin", "1234", "serve", "-port", "1"},
                 [](const Options& o) {
                   EXPECT_EQ(o.pin, "1234");
                   EXPECT_EQ(o.port, 7890);
                   EXPECT_THAT(o.rest, ElementsAre("serve", "-port", "1"));
                 }},
        GoodCase{"LoneDashIsANonFlag",
                 {"-", "-port=1"},
                 [](const Options& o) {
                   EXPECT_EQ(o.port, 7890);
                   EXPECT_THAT(o.rest, ElementsAre("-", "-port=1"));
                 }},
        GoodCase{"DoubleDashEndsFlagsAndIsDropped",
                 {"-port=1", "--", "-port=2"},
                 [](const Options& o) {
                   EXPECT_EQ(o.port, 1);
                   EXPECT_THAT(o.rest, ElementsAre("-port=2"));
                 }},
        GoodCase{"AllFlags",
                 {"-port",
                  "1",
                  "-listen",
                  "[::1]:9",
                  "-pin",
                  "p",
                  "-config-dir",
                  "/c",
                  "-stun",
                  "s",
                  "-no-advertise",
                  "-tailnet=F",
                  "-tailnet-control",
                  "tc",
                  "-wireguard",
                  "w.conf",
                  "-clipboard=False",
                  "-request-permissions=T",
                  "-pin-file",
                  "/k"},
                 [](const Options& o) {
                   EXPECT_EQ(o.port, 1);
                   EXPECT_EQ(o.listen, "[::1]:9");
                   EXPECT_EQ(o.pin, "p");
                   EXPECT_EQ(o.pin_file, "/k");
                   EXPECT_EQ(o.config_dir, "/c");
                   EXPECT_EQ(o.stun, "s");
                   EXPECT_TRUE(o.no_advertise);
                   EXPECT_FALSE(o.tailnet);
                   EXPECT_EQ(o.tailnet_control, "tc");
                   EXPECT_EQ(o.wireguard, "w.conf");
                   EXPECT_FALSE(o.clipboard);
                   EXPECT_TRUE(o.request_permissions);
                   EXPECT_THAT(o.rest, IsEmpty());
                 }}),
    [](const auto& info) { return info.param.name; });

TEST(Flags, EveryBoolSpellingOfStrconv) {
  for (std::string t : {"1", "t", "T", "true", "TRUE", "True"}) {
    Parsed p = Parse({"-tailnet=false", "-tailnet=" + t});
    ASSERT_EQ(p.flags.outcome, ParseOutcome::kRun) << t;
    EXPECT_TRUE(p.flags.options.tailnet) << t;
  }
  for (std::string f : {"0", "f", "F", "false", "FALSE", "False"}) {
    Parsed p = Parse({"-tailnet=" + f});
    ASSERT_EQ(p.flags.outcome, ParseOutcome::kRun) << f;
    EXPECT_FALSE(p.flags.options.tailnet) << f;
  }
}

struct BadCase {
  std::string name;
  // gtest shows a case by its name (not as raw bytes in the test list).
  friend void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> args;
  std::string error;  // the first line, before the usage
};

class FlagsRejected : public ::testing::TestWithParam<BadCase> {};

TEST_P(FlagsRejected, PrintsGoErrorThenUsageAndExits2) {
  Parsed p = Parse(GetParam().args);
  EXPECT_EQ(p.flags.outcome, ParseOutcome::kError);
  EXPECT_EQ(p.flags.exit_status, 2);
  EXPECT_EQ(p.diag, GetParam().error + "\n" + std::string(kUsage));
}

INSTANTIATE_TEST_SUITE_P(
    Errors, FlagsRejected,
    ::testing::Values(
        BadCase{"Unknown", {"-x"}, "flag provided but not defined: -x"},
        BadCase{"UnknownWithValue", {"--verbose=1"}, "flag provided but not defined: -verbose"},
        BadCase{"UnknownAfterGoodOnes",
                {"-port", "1", "-nope"},
                "flag provided but not defined: -nope"},
        BadCase{"NamesAreCaseSensitive", {"-Port=1"}, "flag provided but not defined: -Port"},
        BadCase{"IntSyntax", {"-port", "abc"}, "invalid value \"abc\" for flag -port: parse error"},
        BadCase{"IntEmpty", {"-port="}, "invalid value \"\" for flag -port: parse error"},
        BadCase{
            "IntTrailingJunk", {"-port=80x"}, "invalid value \"80x\" for flag -port: parse error"},
        BadCase{"IntBadUnderscore",
                {"-port=7__890"},
                "invalid value \"7__890\" for flag -port: parse error"},
        BadCase{"IntDigitOutsideBase",
                {"-port=09"},
                "invalid value \"09\" for flag -port: parse error"},
        BadCase{"IntBarePrefix", {"-port=0x"}, "invalid value \"0x\" for flag -port: parse error"},
        BadCase{"IntSpaces", {"-port", " 1"}, "invalid value \" 1\" for flag -port: parse error"},
        BadCase{"IntOverflow",
                {"-port=9223372036854775808"},
                "invalid value \"9223372036854775808\" for flag -port: value out of range"},
        BadCase{"IntUnderflow",
                {"-port=-9223372036854775809"},
                "invalid value \"-9223372036854775809\" for flag -port: value out of range"},
        BadCase{"IntOverflowBeatsLaterSyntax",
                {"-port=99999999999999999999x"},
                "invalid value \"99999999999999999999x\" for flag -port: value out of range"},
        BadCase{"ValueQuotedLikeGo",
                {"-port=a\"b\\\t\x01\xff\xe2\x80\xa8\xc3\xa9"},
                "invalid value \"a\\\"b\\\\\\t\\x01\\xff\\u2028\xc3\xa9\" for flag -port: "
                "parse error"},
        BadCase{"MissingArgument", {"-port"}, "flag needs an argument: -port"},
        BadCase{"MissingStringArgument",
                {"-pin", "1", "--config-dir"},
                "flag needs an argument: -config-dir"},
        BadCase{"BoolBadValue",
                {"-tailnet=no"},
                "invalid boolean value \"no\" for -tailnet: parse error"},
        BadCase{"BoolEmptyValue",
                {"--clipboard="},
                "invalid boolean value \"\" for -clipboard: parse error"},
        BadCase{"ThreeDashes", {"---port=1"}, "bad flag syntax: ---port=1"},
        BadCase{"EqualsFirst", {"-=1"}, "bad flag syntax: -=1"},
        BadCase{"TwoDashesEqualsFirst", {"--=x"}, "bad flag syntax: --=x"}),
    [](const auto& info) { return info.param.name; });

TEST(Flags, HelpPrintsUsageAndExits0) {
  for (std::vector<std::string> args : {std::vector<std::string>{"-h"},
                                        {"-help"},
                                        {"--help"},
                                        {"--h"},
                                        {"-port=1", "-h"},
                                        {"-help=yes"}}) {
    Parsed p = Parse(args);
    EXPECT_EQ(p.flags.outcome, ParseOutcome::kHelp) << args.front();
    EXPECT_EQ(p.flags.exit_status, 0);
    EXPECT_EQ(p.diag, kUsage);
  }
}

TEST(Flags, HelpAfterTheFlagsIsJustAnArgument) {
  Parsed p = Parse({"run", "-h"});
  EXPECT_EQ(p.flags.outcome, ParseOutcome::kRun);
  EXPECT_EQ(p.diag, "");
  EXPECT_THAT(p.flags.options.rest, ElementsAre("run", "-h"));
}

TEST(Flags, UsageMatchesGoPrintDefaults) { EXPECT_EQ(Usage(), kUsage); }

// A writable argument vector, as main receives it; After() reads back every
// byte of each argument, as /proc/PID/cmdline shows them.
class Argv {
 public:
  explicit Argv(std::vector<std::string> args) : store_(std::move(args)) {
    for (std::string& a : store_) ptrs_.push_back(a.data());
    ptrs_.push_back(nullptr);
  }
  ParsedFlags Parse(std::ostringstream& diag) {
    return ParseFlags(static_cast<int>(store_.size()), ptrs_.data(), diag);
  }
  std::vector<std::string> After() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < store_.size(); ++i) out.emplace_back(ptrs_[i], store_[i].size());
    return out;
  }

 private:
  std::vector<std::string> store_;
  std::vector<char*> ptrs_;
};

TEST(Flags, ArgcArgvSkipsProgramName) {
  Argv argv({"corvaned", "-port", "9", "x"});
  std::ostringstream diag;
  ParsedFlags f = argv.Parse(diag);
  ASSERT_EQ(f.outcome, ParseOutcome::kRun);
  EXPECT_EQ(f.options.port, 9);
  EXPECT_THAT(f.options.rest, ElementsAre("x"));
  EXPECT_THAT(argv.After(), ElementsAre("corvaned", "-port", "9", "x"));
}

struct WipeCase {
  std::string name;
  friend void PrintTo(const WipeCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> args;   // after the program name
  std::vector<std::string> after;  // the same arguments once parsed
  ParseOutcome outcome = ParseOutcome::kRun;
  std::string pin;  // the parsed code, for kRun
};

class PinWipedFromArgv : public ::testing::TestWithParam<WipeCase> {};

TEST_P(PinWipedFromArgv, ValueBytesOverwrittenInPlace) {
  const WipeCase& c = GetParam();
  std::vector<std::string> args = {"corvaned"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  Argv argv(args);
  std::ostringstream diag;
  ParsedFlags f = argv.Parse(diag);
  ASSERT_EQ(f.outcome, c.outcome) << diag.str();
  if (c.outcome == ParseOutcome::kRun) {
    EXPECT_EQ(f.options.pin, c.pin);
  }
  std::vector<std::string> want = {"corvaned"};
  want.insert(want.end(), c.after.begin(), c.after.end());
  EXPECT_EQ(argv.After(), want);
}

INSTANTIATE_TEST_SUITE_P(
    Wipe, PinWipedFromArgv,
    ::testing::Values(WipeCase{.name = "NextArgument",
                               .args = {"-pin", "ABCD-2345", "-port", "1"},
                               .after = {"-pin", "*********", "-port", "1"},
                               .pin = "ABCD-2345"},
                      WipeCase{.name = "AfterEquals",
                               .args = {"--pin=ABCD", "-no-advertise"},
                               .after = {"--pin=****", "-no-advertise"},
                               .pin = "ABCD"},
                      WipeCase{.name = "EveryOccurrence",
                               .args = {"-pin=a1", "-pin", "bb2"},
                               .after = {"-pin=**", "-pin", "***"},
                               .pin = "bb2"},
                      WipeCase{.name = "ValueThatLooksLikeAFlag",
                               .args = {"-pin", "-port"},
                               .after = {"-pin", "*****"},
                               .pin = "-port"},
                      WipeCase{.name = "EmptyValueLeavesNothingToWipe",
                               .args = {"-pin=", "-stun="},
                               .after = {"-pin=", "-stun="},
                               .pin = ""},
                      WipeCase{.name = "EvenWhenALaterFlagFails",
                               .args = {"-pin", "SECRET", "-nope"},
                               .after = {"-pin", "******", "-nope"},
                               .outcome = ParseOutcome::kError},
                      WipeCase{.name = "OtherValuesAndTheRestKept",
                               .args = {"-pin-file", "/run/code", "serve", "-pin", "X"},
                               .after = {"-pin-file", "/run/code", "serve", "-pin", "X"},
                               .pin = ""}),
    [](const auto& info) { return info.param.name; });

TEST(Flags, GivenNamesEachSetFlagOnce) {
  Parsed p = Parse({"-pin=", "--port", "1", "-pin", "x", "-tailnet=false"});
  ASSERT_EQ(p.flags.outcome, ParseOutcome::kRun) << p.diag;
  EXPECT_THAT(p.flags.options.given, ElementsAre("pin", "port", "tailnet"));
  EXPECT_TRUE(p.flags.options.Given("pin"));
  EXPECT_FALSE(p.flags.options.Given("pin-file"));
  EXPECT_THAT(Parse({}).flags.options.given, IsEmpty());
}

struct SplitCase {
  std::string name;
  // gtest shows a case by its name (not as raw bytes in the test list).
  friend void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }
  std::string stun;
  std::vector<std::string> urls;
};

class ICEURLs : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ICEURLs, SplitTrimAndDropEmpty) {
  EXPECT_EQ(SplitICEURLs(GetParam().stun), GetParam().urls);
}

INSTANTIATE_TEST_SUITE_P(
    Split, ICEURLs,
    ::testing::Values(SplitCase{"Empty", "", {}}, SplitCase{"OnlyCommasAndBlanks", " , ,\t,", {}},
                      SplitCase{"One", "stun:a:3478", {"stun:a:3478"}},
                      SplitCase{"BlanksAndEmptyItems",
                                "  stun:a:3478 ,, \tturn:b:3478?transport=tcp\n,",
                                {"stun:a:3478", "turn:b:3478?transport=tcp"}},
                      SplitCase{"UnicodeWhiteSpaceTrimmed",
                                "\xc2\xa0stun:a\xe3\x80\x80,\xe2\x80\x83",
                                {"stun:a"}},
                      SplitCase{"InnerBlanksKept", "stun:a b", {"stun:a b"}},
                      SplitCase{"NonSpaceUnicodeKept", "\xc3\xa9stun", {"\xc3\xa9stun"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace corvane::corvaned
