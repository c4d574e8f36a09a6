// Wake packets, interface listing, beacons and the two client commands on a
// real network, inside namespaces this test makes (netns.h): every sender
// runs in namespace "a", every receiver in "b" (or in "a" for what "a"
// itself hears), so that no packet ever reaches the machine's own network.
// Without the namespaces these tests fail: they cannot be run any other way.
#include "netns.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <filesystem>
#include <optional>
#include <random>
#include <regex>

#include "e2e/host_process.h"
#include "net/addresses.h"
#include "net/beacon.h"
#include "net/wake.h"
#include "protocol/json.h"

namespace corvane::net {
namespace {

using testing::kAddrA;
using testing::kAddrB;
using testing::kBroadcastAB;
using testing::NetNsPair;
using testing::RunCommand;
using Bytes = std::vector<std::uint8_t>;

// How long a datagram that is on its way may take on a loaded machine.
constexpr int kPatienceMs = 10000;

// Addresses are kept as text so that tests can compare them directly with constants such as
// kAddrA. `to` stays empty if the kernel delivered no IP_PKTINFO message.
struct Datagram {
  Bytes data;
  std::string from;  // "a.b.c.d:port"
  std::string to;    // the destination address it was sent to
};

// A UDP socket of the namespace it was opened in, bound to 0.0.0.0:port (0:
// any), reporting each datagram's destination address.
class Udp {
 public:
  // The socket belongs to the namespace of the thread that runs this constructor. A failed bind is
  // recorded in bound_ rather than reported, because some tests open a Udp just to learn whether a
  // port is taken.
  explicit Udp(std::uint16_t port, bool broadcast = false) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Without this option recvmsg delivers no destination address and Recv could not fill in `to`.
    setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    // Linux refuses to send to a broadcast address from a socket without SO_BROADCAST.
    if (broadcast) setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  // Closing gives the port back, which tests use to free a port they had occupied.
  ~Udp() {
    if (fd_ >= 0) close(fd_);
  }
  bool bound() const { return bound_; }
  // Asks the kernel, so a socket opened with port 0 reports the number it was really given.
  std::uint16_t port() const {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
  }
  // Takes a dotted IPv4 address, not a host name. Empty data is sent as a datagram of length 0 and
  // counts as success, since 0 bytes sent equals 0 bytes asked for.
  bool SendTo(const std::string& ip, std::uint16_t port, std::string_view data) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(data.size());
  }
  // The next datagram, waiting at most `ms`.
  std::optional<Datagram> Recv(int ms = kPatienceMs) {
    // The waiting happens in poll, so recvmsg runs once something is there. A time-out and an
    // error both answer nullopt.
    pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
    if (poll(&p, 1, ms) <= 0) return std::nullopt;
    // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut short.
    Bytes buf(65536);
    sockaddr_in src{};
    iovec iov{buf.data(), buf.size()};
    // The control messages are read through cmsghdr pointers, so the buffer needs that type's
    // alignment.
    alignas(cmsghdr) char ctl[256];
    msghdr m{};
    m.msg_name = &src;
    m.msg_namelen = sizeof src;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = ctl;
    m.msg_controllen = sizeof ctl;
    ssize_t n = recvmsg(fd_, &m, 0);
    if (n < 0) return std::nullopt;
    Datagram d;
    // Cuts the data to the length received. With n = 0 this is still a Datagram, with empty data,
    // and not nullopt.
    d.data.assign(buf.begin(), buf.begin() + n);
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &src.sin_addr, text, sizeof text);
    d.from = std::string(text) + ":" + std::to_string(ntohs(src.sin_port));
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        // Copied out because CMSG_DATA is not guaranteed to be aligned for in_pktinfo.
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
        d.to = text;
      }
    }
    return d;
  }
  // Whether a datagram is waiting now.
  bool Pending() {
    // A time-out of 0 makes poll return at once, and the datagram stays queued for Recv. False
    // says nothing about one still on its way, so callers first wait for something sent later or
    // take what they expect.
    pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
    return poll(&p, 1, 0) > 0;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

// GoogleTest builds a new fixture object for each test, so each test gets its own pair of
// namespaces and can reuse fixed ports and interface names without meeting another test's.
class NetNsTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
  // namespaces.
  void SetUp() override { ASSERT_TRUE(ns_.ok()) << ns_.error(); }
  // Opens a socket inside namespace `name`.
  std::unique_ptr<Udp> OpenIn(const std::string& name, std::uint16_t port, bool broadcast = false) {
    // The socket keeps its namespace after the thread of In has ended, so the test can use it from
    // its own thread. The answer is null if the namespace could not be entered, and non-null but
    // unbound if the port was taken; callers check both.
    std::unique_ptr<Udp> u;
    // EXPECT rather than ASSERT, as the fatal form needs a function that returns void. Capturing
    // `u` by reference works because In joins its thread before it returns.
    EXPECT_TRUE(ns_.In(name, [&] { u = std::make_unique<Udp>(port, broadcast); }));
    if (u) {
      EXPECT_TRUE(u->bound()) << "bind port " << port << " in " << name;
    }
    return u;
  }
  // As a fixture member it outlives the locals of a test body, so sockets and hosts are gone
  // before the namespaces are deleted.
  NetNsPair ns_;
};

// ---- Wake-on-LAN packets ----

struct WakeWireCase {
  // The packet count in `want` is the sum over both ports, so it has to change together with the
  // size of wantToPort9 and wantOnPort7.
  std::string name;
  protocol::WakeTarget target;
  WakeOutcome want;
  std::vector<std::string> wantToPort9;  // destination addresses, in order
  std::size_t wantOnPort7;
};

// NetNsTest already brings the GoogleTest base class, so the parameter comes in through
// WithParamInterface; TestWithParam would add that base a second time.
class WakeOnTheWireTest : public NetNsTest, public ::testing::WithParamInterface<WakeWireCase> {};

TEST_P(WakeOnTheWireTest, MagicPacketsReachTheNetworkAtNineAndSeven) {
  const WakeWireCase& c = GetParam();
  // Both receivers are bound before anything is sent, since UDP drops a datagram for a port nobody
  // holds. After that the kernel queues the packets until the loops below fetch them.
  auto nine = OpenIn(ns_.b(), kWakePort);
  auto seven = OpenIn(ns_.b(), kWakeEchoPort);
  ASSERT_TRUE(nine && seven && nine->bound() && seven->bound());
  WakeOutcome out;
  ASSERT_TRUE(ns_.In(ns_.a(), [&] { out = WakeSender().Send({c.target}); }));
  EXPECT_EQ(out, c.want);

  // The expected bytes come from the same MAC text as the target, which also has to parse when
  // written in capitals with dashes, as in the second case.
  auto packet = MagicPacket(c.target.mac);
  ASSERT_TRUE(packet.has_value());
  const Bytes want(packet->begin(), packet->end());
  std::vector<std::string> to9;
  for (std::size_t i = 0; i < c.wantToPort9.size(); ++i) {
    auto d = nine->Recv();
    ASSERT_TRUE(d.has_value()) << "datagram " << i << " at port 9 never came";
    EXPECT_EQ(d->data, want);
    EXPECT_THAT(d->from, ::testing::StartsWith(std::string(kAddrA) + ":"));
    // Collected in order of arrival, so the comparison below checks the alternation of the two
    // broadcast addresses and not just their number.
    to9.push_back(d->to);
  }
  EXPECT_EQ(to9, c.wantToPort9);
  for (std::size_t i = 0; i < c.wantOnPort7; ++i) {
    auto d = seven->Recv();
    ASSERT_TRUE(d.has_value()) << "datagram " << i << " at port 7 never came";
    EXPECT_EQ(d->data, want);
    EXPECT_EQ(d->to, kBroadcastAB);
  }
  // With the wanted datagrams taken off, anything left over in either queue is one too many.
  EXPECT_FALSE(nine->Pending());
  EXPECT_FALSE(seven->Pending());
}

INSTANTIATE_TEST_SUITE_P(
    Targets, WakeOnTheWireTest,
    ::testing::Values(
        WakeWireCase{"directed_broadcast",
                     {.mac = "02:1a:2b:3c:4d:5e", .broadcast = kBroadcastAB, .wired = true},
                     {9, ""},
                     {"255.255.255.255", kBroadcastAB, "255.255.255.255", kBroadcastAB,
                      "255.255.255.255", kBroadcastAB},
                     3},
        WakeWireCase{"limited_broadcast_only",
                     {.mac = "02-AA-BB-CC-DD-EE", .broadcast = "255.255.255.255", .wired = false},
                     {3, ""},
                     {"255.255.255.255", "255.255.255.255", "255.255.255.255"},
                     0}),
    [](const auto& info) { return info.param.name; });

// ---- The interface listing and what is read off it ----

std::string MacOf(const std::string& ns, const std::string& itf) {
  // Asks iproute2 for the address, so the expected value does not depend on the listing under
  // test. The "?" equals no real MAC, so a failed lookup shows up as a mismatch in the caller's
  // comparison.
  std::string out;
  RunCommand("ip -n " + ns + " -o link show " + itf, &out);
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("link/ether ([0-9a-f:]{17})"))) return "?";
  return m[1];
}

TEST_F(NetNsTest, ListsTheNamespacesInterfacesAndReadsAddressesAndTargets) {
  const std::string a = ns_.a();
  // Both extra veth pairs have their two ends in "a", and each link must exist before it gets an
  // address. pub0 is set up while its peer down0 is not, yet it is expected to count as up: the
  // flag tells how the interface was set, not whether it has a carrier.
  for (const std::string& s : {
           "ip -n " + a + " link add wlan0 type veth peer name docker0",
           "ip -n " + a + " addr add 10.20.0.5/16 brd + dev wlan0",
           "ip -n " + a + " addr add 172.17.0.1/16 brd + dev docker0",
           "ip -n " + a + " link set wlan0 up",
           "ip -n " + a + " link set docker0 up",
           "ip -n " + a + " link add pub0 type veth peer name down0",
           "ip -n " + a + " addr add 203.0.113.5/24 dev pub0",
           "ip -n " + a + " addr add 169.254.3.4/16 dev pub0",
           "ip -n " + a + " addr add 10.30.0.1/24 dev down0",
           "ip -n " + a + " link set pub0 up",
       }) {
    std::string out;
    ASSERT_EQ(RunCommand(s, &out), 0) << s << ": " << out;
  }
  std::vector<platform::os::NetInterface> list;
  std::error_code ec;
  // Interfaces belong to a namespace, so the listing has to run on a thread inside "a"; from the
  // test's own thread it would show the machine's.
  ASSERT_TRUE(ns_.In(a, [&] { ec = platform::os::ListInterfaces(list); }));
  ASSERT_FALSE(ec) << ec.message();
  std::vector<std::string> names;
  for (auto& i : list) names.push_back(i.name);
  // Checked without regard to order; the order of lan0 and wlan0 is tested through the targets at
  // the end.
  EXPECT_THAT(names,
              ::testing::UnorderedElementsAre("lo", "lan0", "wlan0", "docker0", "pub0", "down0"));
  for (auto& i : list) {
    SCOPED_TRACE(i.name);
    EXPECT_EQ(i.loopback, i.name == "lo");
    EXPECT_EQ(i.up, i.name != "down0");
    EXPECT_GT(i.index, 0u);
    if (i.name == "lan0") {
      EXPECT_TRUE(i.broadcast);
      // ASSERT on the sizes stops the test before a short list is indexed.
      ASSERT_EQ(i.mac.size(), 6u);
      ASSERT_EQ(i.addresses.size(), 2u);  // IPv4, then the IPv6 link-local one
      EXPECT_EQ(i.addresses[0].ip, (Bytes{192, 168, 77, 1}));
      EXPECT_EQ(i.addresses[0].mask, (Bytes{255, 255, 255, 0}));
      EXPECT_EQ(i.addresses[0].broadcast, (Bytes{192, 168, 77, 255}));
      EXPECT_EQ(i.addresses[1].ip.size(), 16u);
    }
  }

  std::vector<std::string> addrs;
  std::vector<protocol::WakeTarget> targets;
  ASSERT_TRUE(ns_.In(a, [&] {
    addrs = LocalIPv4Addresses();
    targets = WakeTargets();
  }));
  // down0 is down, lo is loopback, 169.254/16 is link-local.
  EXPECT_EQ(addrs,
            (std::vector<std::string>{"10.20.0.5", "172.17.0.1", "192.168.77.1", "203.0.113.5"}));
  // docker0 is skipped by name, pub0 has no private address, down0 is down;
  // the order is the interfaces' (lan0 was made first).
  EXPECT_EQ(targets, (std::vector<protocol::WakeTarget>{
                         {MacOf(a, "lan0"), kBroadcastAB, true},
                         {MacOf(a, "wlan0"), "10.20.255.255", false},
                     }));
}

// ---- Beacons ----

protocol::HostInfo SampleInfo(int n) {
  protocol::HostInfo h;
  h.host_id = "0123456789abcdef";
  // The one field that depends on n, so the host name in a received beacon tells which call
  // produced it.
  h.hostname = "desk-" + std::to_string(n);
  h.os = "linux";
  h.arch = "amd64";
  h.version = "2.0.0";
  h.port = 7890;
  h.addresses = {kAddrA};
  h.wake = {{.mac = "02:1a:2b:3c:4d:5e", .broadcast = kBroadcastAB, .wired = true}};
  h.wake_ready = true;
  return h;
}

// The counter is atomic because a test reads it while the advertiser may still be calling the
// function.
struct InfoCounter {
  std::atomic<int> calls{0};
  // The function returned keeps a pointer to this object, so the counter must outlive the
  // advertiser. Tests declare it first, which makes it the last of the two to be destroyed.
  Advertiser::InfoFn Fn() {
    return [this] { return SampleInfo(++calls); };
  }
};

// Start runs inside "a" so that the sockets it opens belong there; a thread started from it would
// inherit the namespace as well. The error text is copied out because the result lives only inside
// the lambda.
std::unique_ptr<Advertiser> StartIn(const NetNsPair& ns, Advertiser::InfoFn info,
                                    AdvertiserOptions opts = {}) {
  std::unique_ptr<Advertiser> adv;
  std::string error;
  EXPECT_TRUE(ns.In(ns.a(), [&] {
    auto r = Advertiser::Start(std::move(info), opts);
    if (r) {
      adv = std::move(*r);
    } else {
      error = r.error().text;
    }
  }));
  EXPECT_TRUE(adv) << error;
  return adv;
}

// Reads the datagram's bytes as text without copying them; the answer is empty when they are no
// beacon.
std::optional<Beacon> BeaconOf(const Datagram& d) {
  return DecodeBeacon(
      std::string_view(reinterpret_cast<const char*>(d.data.data()), d.data.size()));
}

TEST_F(NetNsTest, AnnouncesTheHostAtOnceToTheBroadcastAddress) {
  // Opened before the advertiser starts, as the first announcement goes out at once and would
  // otherwise be lost.
  auto listener = OpenIn(ns_.b(), kBeaconPort);
  ASSERT_TRUE(listener && listener->bound());
  InfoCounter info;
  auto adv = StartIn(ns_, info.Fn());
  ASSERT_TRUE(adv);
  EXPECT_EQ(adv->port(), kBeaconPort);
  auto d = listener->Recv();
  ASSERT_TRUE(d.has_value()) << "no announcement";
  EXPECT_EQ(d->to, "255.255.255.255");
  // The source port is the beacon port too: announcements leave from the port on which the
  // advertiser takes queries.
  EXPECT_EQ(d->from, std::string(kAddrA) + ":" + std::to_string(kBeaconPort));
  const std::string text(d->data.begin(), d->data.end());
  EXPECT_THAT(text, ::testing::StartsWith(R"({"magic":"CORVANE_V1","kind":"announce","host":{)"));
  // Pins the bytes on the wire, including the order of the keys. SampleInfo(1) is right because
  // the first announcement makes the first call.
  EXPECT_EQ(text, "{\"magic\":\"CORVANE_V1\",\"kind\":\"announce\",\"host\":" +
                      protocol::ToJson(SampleInfo(1)) + "}");
  auto b = BeaconOf(*d);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->host, SampleInfo(1));
  // The same bytes as the record's own encoding.
  EXPECT_EQ(text, protocol::ToJson(Beacon{
                      .magic = kBeaconMagic, .kind = kBeaconAnnounce, .host = SampleInfo(1)}));
}

TEST_F(NetNsTest, EveryAnnouncementAsksForTheHostInfoAfresh) {
  auto listener = OpenIn(ns_.b(), 17891);
  ASSERT_TRUE(listener && listener->bound());
  InfoCounter info;
  AdvertiserOptions opts;
  // Port 0 lets the system choose the advertiser's own port, while announcePort sends the beacons
  // to the listener. At 20 ms a period, three announcements take a fraction of a second.
  opts.port = 0;
  opts.announcePort = 17891;
  opts.period = std::chrono::milliseconds(20);
  auto adv = StartIn(ns_, info.Fn(), opts);
  ASSERT_TRUE(adv);
  for (int n = 1; n <= 3; ++n) {
    auto d = listener->Recv();
    ASSERT_TRUE(d.has_value()) << "announcement " << n;
    auto b = BeaconOf(*d);
    ASSERT_TRUE(b && b->host);
    // Host names desk-1, desk-2 and desk-3 in turn show that no announcement reuses an earlier
    // HostInfo and that none was missed.
    EXPECT_EQ(b->host->hostname, "desk-" + std::to_string(n));
  }
  // At least 3, not exactly 3, since further periods may have passed by now.
  EXPECT_GE(info.calls.load(), 3);
}

TEST_F(NetNsTest, AnswersQueriesToTheirSourcePortAndIgnoresEverythingElse) {
  InfoCounter info;
  AdvertiserOptions opts;
  opts.period = std::chrono::hours(1);  // one announcement: HostInfo call 1
  auto adv = StartIn(ns_, info.Fn(), opts);
  ASSERT_TRUE(adv);
  // The datagrams to ignore come from one socket, the queries from another:
  // the reader takes them in the order sent and answers on the spot, so by
  // the time a query's answer is in, any answer to the others would be too.
  auto noise = OpenIn(ns_.b(), 0);
  auto asker = OpenIn(ns_.b(), 0);
  ASSERT_TRUE(noise && asker && noise->bound() && asker->bound());
  // An answer sent to the fixed beacon port instead of the query's source port would go unnoticed
  // if the two were equal.
  ASSERT_NE(asker->port(), kBeaconPort);
  const std::vector<std::string> ignored = {
      "not json at all",
      R"({"magic":"CORVANE_V2","kind":"query"})",
      R"({"magic":"corvane_v1","kind":"query"})",
      R"({"kind":"query"})",
      R"({"magic":"CORVANE_V1","kind":"announce"})",
      R"({"magic":"CORVANE_V1","kind":"Query"})",
      R"({"magic":"CORVANE_V1","kind":7})",
      R"(["CORVANE_V1","query"])",
      "",
      // Only the first 4096 bytes are read: cut there, this is no JSON.
      R"({"magic":"CORVANE_V1","kind":"query")" + std::string(5000, ' ') + "}",
  };
  // The second round shows that the junk of the first did not stop the reader. It also checks the
  // count: round 0 must answer with desk-2 and round 1 with desk-3, so a HostInfo built for an
  // ignored datagram would shift the number.
  for (int round = 0; round < 2; ++round) {
    for (const auto& m : ignored) ASSERT_TRUE(noise->SendTo(kAddrA, kBeaconPort, m)) << m;
    ASSERT_TRUE(asker->SendTo(kAddrA, kBeaconPort, EncodeQuery()));
    auto d = asker->Recv();
    ASSERT_TRUE(d.has_value()) << "no answer in round " << round;
    EXPECT_FALSE(noise->Pending()) << "a datagram that is not a query was answered";
    EXPECT_EQ(d->from, std::string(kAddrA) + ":" + std::to_string(kBeaconPort));
    EXPECT_EQ(d->to, kAddrB);  // to the asker itself, not broadcast
    auto b = BeaconOf(*d);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->kind, "announce");
    ASSERT_TRUE(b->host.has_value());
    EXPECT_EQ(b->host->host_id, "0123456789abcdef");
    // HostInfo is built afresh for each answer: call 1 was the announcement.
    EXPECT_EQ(b->host->hostname, "desk-" + std::to_string(2 + round));
    EXPECT_FALSE(asker->Pending());
  }
}

TEST_F(NetNsTest, StartReportsATakenPortAndStopFreesIt) {
  // Occupies the port in "a", the advertiser's namespace; a socket on the same port in "b" would
  // not collide with it.
  auto taken = OpenIn(ns_.a(), kBeaconPort);
  ASSERT_TRUE(taken && taken->bound());
  std::string error;
  ASSERT_TRUE(ns_.In(ns_.a(), [&] {
    auto r = Advertiser::Start([] { return SampleInfo(0); });
    if (!r) error = r.error().text;
  }));
  // The error must name the port, so that a reader of the message can tell which one was taken.
  EXPECT_THAT(error, ::testing::HasSubstr("7891"));
  taken.reset();

  InfoCounter info;
  auto adv = StartIn(ns_, info.Fn());
  ASSERT_TRUE(adv);
  adv->Stop();
  adv->Stop();  // a second stop does nothing
  // `adv` still exists here, so it is Stop and not the destructor that has to have closed the
  // socket.
  auto again = OpenIn(ns_.a(), kBeaconPort);
  EXPECT_TRUE(again && again->bound()) << "the advertiser's socket is still open";
}

// ---- corvaned and corvane-client inside the namespaces ----

class HostInNamespace {
 public:
  HostInNamespace(const NetNsPair& ns, std::vector<std::string> extra = {})
      : dir_(corvane::testing::FreshDir("net")) {
    // The host listens on port 0, and the port it really got is read from its banner. The extra
    // arguments come last, so a test that passes its own -listen counts on the later one winning.
    std::vector<std::string> args = {CORVANE_BIN_DIR "/corvaned",
                                     "-listen",
                                     "0.0.0.0:0",
                                     "-config-dir",
                                     dir_.string(),
                                     "-tailnet=false",
                                     "-stun="};
    args.insert(args.end(), extra.begin(), extra.end());
    // Lies beside the directory rather than in it, which is why the destructor removes it
    // separately.
    err_ = dir_.string() + ".stderr";
    pid_ = ns.Spawn(ns.a(), args, &out_, err_);
    if (pid_ <= 0) return;
    // Waits for the banner, so a test that finds failure() empty can rely on a host that is up.
    auto b = corvane::testing::ReadBanner(out_, corvane::testing::kBannerTimeout);
    banner_ = b.banner;
    failure_ = b.failure;
    port_ = b.port;
    std::smatch m;
    if (std::regex_search(banner_, m, std::regex(R"(\(ID: ([0-9a-f]+)\))"))) id_ = m[1];
  }
  // Waits for the process to end before deleting its files, so it cannot write into a directory
  // that is being removed. The wait also means that its ports are free once the destructor is
  // done, which tests that start several hosts in a row need.
  ~HostInNamespace() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int st = 0;
      waitpid(pid_, &st, 0);
    }
    if (out_ >= 0) close(out_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    std::filesystem::remove(err_, ec);
  }
  // Reads the file anew on each call, so it shows what the host has written up to that moment,
  // even while it runs. An unreadable file gives an empty string.
  std::string Stderr() const {
    std::string s, line;
    if (FILE* f = fopen(err_.c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
      fclose(f);
    }
    return s;
  }
  int port() const { return port_; }
  const std::string& id() const { return id_; }
  const std::string& failure() const { return failure_; }
  const std::string& banner() const { return banner_; }

 private:
  std::filesystem::path dir_;
  std::string err_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string banner_, failure_, id_;
  int port_ = 0;
};

// Runs corvane-client inside namespace "b"; answers its exit status and
// standard output.
int ClientInB(const NetNsPair& ns, std::vector<std::string> args, std::string& out,
              std::string& err) {
  // Appends to `out` and `err` without clearing them, so a caller that reuses the strings has to
  // empty them first. The answer is -1 if the client could not be started or was ended by a
  // signal.
  args.insert(args.begin(), CORVANE_BIN_DIR "/corvane-client");
  const std::string errPath = corvane::testing::FreshDir("net-client").string() + ".stderr";
  int fd = -1;
  pid_t pid = ns.Spawn(ns.b(), args, &fd, errPath);
  if (pid <= 0) return -1;
  char buf[4096];
  ssize_t n;
  // Reads to the end of the pipe before waiting for the process: a client that filled the pipe
  // would otherwise block while this side waited for it to exit. A read broken off by a signal is
  // tried again.
  while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fd);
  int st = 0;
  waitpid(pid, &st, 0);
  if (FILE* f = fopen(errPath.c_str(), "r")) {
    while ((n = static_cast<ssize_t>(fread(buf, 1, sizeof buf, f))) > 0)
      err.append(buf, static_cast<std::size_t>(n));
    fclose(f);
  }
  std::filesystem::remove(errPath);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST_F(NetNsTest, DiscoverHearsACorvanedOfTheNetwork) {
  HostInNamespace host(ns_);
  // The banner and the standard error go into the message because they are deleted along with the
  // host.
  ASSERT_TRUE(host.failure().empty()) << host.failure() << "\n" << host.banner() << host.Stderr();
  ASSERT_FALSE(host.id().empty()) << host.banner();
  EXPECT_THAT(host.banner(), ::testing::HasSubstr(std::string("Reachable IPs : ") + kAddrA));
  std::string out, err;
  // -count 1 ends it as soon as the host was heard; -seconds is patience.
  const int rc = ClientInB(ns_, {"discover", "-seconds", "30", "-count", "1"}, out, err);
  EXPECT_EQ(rc, 0) << err;
  // One line per host: ID, name, address with port, and platform, set apart by two spaces. The
  // name is taken from the banner because it depends on the machine; the platform is fixed, so the
  // test expects an amd64 build.
  EXPECT_EQ(
      out, host.id() + "  " +
               [&] {
                 std::smatch m;
                 std::regex_search(host.banner(), m, std::regex(R"(Host Name     : (.*) \(ID:)"));
                 return std::string(m[1]);
               }() +
               "  " + kAddrA + ":" + std::to_string(host.port()) + "  linux/amd64\n");
  // This is the text logged when the beacon port cannot be had, as the test with the taken port
  // shows.
  EXPECT_THAT(host.Stderr(), ::testing::Not(::testing::HasSubstr("advertiser notice")));
}

TEST_F(NetNsTest, DiscoverWithoutHostsSaysSo) {
  std::string out, err;
  const int rc = ClientInB(ns_, {"discover", "-seconds", "0"}, out, err);
  // Hearing no host is a failure for the exit status, and the message goes to standard error so
  // that standard output holds nothing but hosts.
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "corvane-client: no hosts heard\n");
}

TEST_F(NetNsTest, ATakenBeaconPortIsLoggedAndTheHostRunsOn) {
  // Taken before the host starts, so that its advertiser is the one to fail while the banner still
  // has to appear.
  auto taken = OpenIn(ns_.a(), kBeaconPort);
  ASSERT_TRUE(taken && taken->bound());
  HostInNamespace host(ns_);
  ASSERT_TRUE(host.failure().empty()) << host.failure() << "\n" << host.Stderr();
  EXPECT_THAT(host.Stderr(), ::testing::HasSubstr("[corvaned] UDP LAN advertiser notice: "));
}

// The advertiser holds the beacon port while it runs: whether the port is
// free tells whether a host announces itself, without waiting for silence.
// The listening address does not matter; -no-advertise does.
TEST_F(NetNsTest, AHostHoldsTheBeaconPortUnlessToldNotToAdvertise) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool announces;
  };
  for (const Case& c :
       {Case{"all_addresses", {}, true}, Case{"loopback_only", {"-listen", "127.0.0.1:0"}, true},
        Case{"no_advertise", {"-no-advertise"}, false}}) {
    SCOPED_TRACE(c.name);
    // Built anew in each round; the destructor waits for the process, so the port is free again
    // before the next host starts.
    HostInNamespace host(ns_, c.args);
    ASSERT_TRUE(host.failure().empty()) << host.failure() << "\n" << host.Stderr();
    std::unique_ptr<Udp> probe;
    // Does not use OpenIn, which would count a failed bind as a test failure; here that is the
    // wanted outcome when the host announces itself.
    ASSERT_TRUE(ns_.In(ns_.a(), [&] { probe = std::make_unique<Udp>(kBeaconPort); }));
    EXPECT_EQ(probe->bound(), !c.announces);
  }
}

TEST_F(NetNsTest, WakeThroughCorvanedSendsThePacketsOnItsNetwork) {
  auto nine = OpenIn(ns_.b(), kWakePort);
  auto seven = OpenIn(ns_.b(), kWakeEchoPort);
  ASSERT_TRUE(nine && seven && nine->bound() && seven->bound());
  // Without announcements, the wake packets are what this host broadcasts for the test.
  HostInNamespace host(ns_, {"-no-advertise", "-pin", "ABCD-2345"});
  ASSERT_TRUE(host.failure().empty()) << host.failure() << "\n" << host.Stderr();
  // Shared by both client runs, the second of which passes no -pin.
  const auto clientDir = corvane::testing::FreshDir("net-device");
  std::string out, err;
  const std::string target = std::string(kAddrA) + ":" + std::to_string(host.port());
  int rc = ClientInB(ns_,
                     {"-pin", "ABCD-2345", "-config-dir", clientDir.string(), target, "wake",
                      "02:1A:2B:3C:4D:5E", "-broadcast", kBroadcastAB},
                     out, err);
  EXPECT_EQ(rc, 0) << err;
  // The same count as for the directed target above: six packets at port 9 and three at port 7.
  EXPECT_EQ(out, "sent 9 packet(s)\n");
  // Made from the lower-case spelling while the client was given capitals, so both must lead to
  // the same bytes.
  auto packet = MagicPacket("02:1a:2b:3c:4d:5e");
  ASSERT_TRUE(packet.has_value());
  for (int i = 0; i < 6; ++i) {
    auto d = nine->Recv();
    ASSERT_TRUE(d.has_value()) << i;
    EXPECT_EQ(d->data, Bytes(packet->begin(), packet->end()));
  }
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(seven->Recv().has_value()) << i;
  EXPECT_THAT(host.Stderr(), ::testing::HasSubstr("wake: 1 interface(s), asked by "));

  // ClientInB appends, so the first run's text would otherwise end up in the second comparison.
  out.clear();
  err.clear();
  // Three bytes instead of six: the command has to fail and quote the text as it was typed.
  rc = ClientInB(ns_, {"-config-dir", clientDir.string(), target, "wake", "02:1A:2B"}, out, err);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(err, "corvane-client: 不是网卡地址: \"02:1A:2B\"\n");
  std::error_code ec;
  std::filesystem::remove_all(clientDir, ec);
}

}  // namespace
}  // namespace corvane::net
