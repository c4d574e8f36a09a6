// The real corvaned process and a client built on the project's own code:
// pairing, trusted reconnects, refusals, account devices and the sealed loop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auth/account_chain.h"
#include "auth/identity.h"
#include "auth/store.h"
#include "client/session.h"
#include "client/transport.h"
#include "devicechain/builder.h"
#include "e2e/host_process.h"
#include "protocol/json.h"
#include "protocol/messages.h"
#include "util/atomic_file.h"
#include "util/base64.h"

namespace corvane {
namespace {

using testing::FreshDir;
using ::testing::HasSubstr;
using testing::HostProcess;

constexpr const char* kPin = "AB2C3D4E";

client::Options Opts(const HostProcess& h, const std::filesystem::path& clientDir,
                     std::string pin = "") {
  client::Options o;
  o.port = h.port();
  o.configDir = clientDir;
  o.pin = std::move(pin);
  o.timeout = std::chrono::milliseconds(8000);
  return o;
}

struct Dirs {
  std::filesystem::path host = FreshDir("host");
  std::filesystem::path phone = FreshDir("phone");
  ~Dirs() {
    std::filesystem::remove_all(host);
    std::filesystem::remove_all(phone);
    std::filesystem::remove(host.string() + ".stderr");
  }
};

TEST(HandshakeE2E, BannerFlagsAndInfo) {
  Dirs d;
  HostProcess h(d.host, {"-pin", kPin});
  ASSERT_GT(h.port(), 0) << h.banner_failure();
  EXPECT_THAT(h.banner(),
              HasSubstr("                  and devices with the fixed pairing code (-pin)\n"));
  auto info = client::HttpGet("127.0.0.1", h.port(), "/api/v1/info");
  ASSERT_TRUE(info) << info.error().text;
  // The banner names the platform the build is for, as the info document does.
  auto hostInfo = protocol::FromJson<protocol::HostInfo>(*info);
  ASSERT_TRUE(hostInfo) << hostInfo.error().text;
  EXPECT_FALSE(hostInfo->os.empty());
  EXPECT_FALSE(hostInfo->arch.empty());
  EXPECT_THAT(h.banner(),
              HasSubstr("  corvaned Host Service (" + hostInfo->os + "/" + hostInfo->arch + ")\n"));
  // One JSON document and a line break; the members around it depend on
  // what this machine offers (power actions where logind answers).
  EXPECT_THAT(*info, HasSubstr(",\"port\":" + std::to_string(h.port()) + ","));
  EXPECT_TRUE(info->ends_with("}\n"));
  EXPECT_EQ(hostInfo->port, h.port());
  EXPECT_TRUE(hostInfo->window_voice);
  std::string rest;
  EXPECT_EQ(h.Stop(&rest), 0);
  EXPECT_EQ(rest, "\nShutting down corvaned...\n");
}

TEST(HandshakeE2E, PairWithLowerCaseCodeThenReturnAsTrustedPeer) {
  Dirs d;
  HostProcess h(d.host, {"-pin", kPin});
  auto first = client::Session::Connect(Opts(h, d.phone, "ab2c-3d4e"));
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_TRUE((*first)->challenge().requires_pin);
  EXPECT_TRUE((*first)->ack().trusted);
  EXPECT_FALSE((*first)->challenge().pq_ciphertext.empty());

  auto pong = (*first)->Request("ping", "r1", protocol::RawJson{R"({"t":5})"});
  ASSERT_TRUE(pong) << pong.error().text;
  EXPECT_EQ(pong->type, "pong");
  EXPECT_EQ(pong->payload.text, R"({"t":5})");
  auto state = (*first)->Request("list_state", "s1", protocol::RawJson{});
  ASSERT_TRUE(state);
  EXPECT_EQ(state->type, "state_snapshot");
  auto snap = protocol::FromJson<protocol::StateSnapshot>(state->payload.text);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->host.port, h.port());
  first->reset();

  auto again = client::Session::Connect(Opts(h, d.phone));
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_FALSE((*again)->challenge().requires_pin);
}

TEST(HandshakeE2E, ClientRefusesAHostWhoseKeyChanged) {
  Dirs d;
  HostProcess h(d.host, {"-pin", kPin});
  auto first = client::Session::Connect(Opts(h, d.phone, kPin));
  ASSERT_TRUE(first) << first.error().text;
  const std::string hostID = (*first)->challenge().host.host_id;
  first->reset();
  ASSERT_TRUE(util::WriteFileAtomic(d.phone / "known_hosts.json", "{\"" + hostID + "\":\"AAAA\"}"));
  auto again = client::Session::Connect(Opts(h, d.phone));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "the key of host " + hostID + " changed: refusing to connect");
}

TEST(HandshakeE2E, WrongCodesLockOutAfterTheFifth) {
  Dirs d;
  HostProcess h(d.host, {"-pin", kPin});
  for (int i = 0; i < 5; ++i) {
    client::Refusal why;
    EXPECT_FALSE(client::Session::Connect(Opts(h, d.phone, "ZZZZ-ZZZZ"), &why));
    EXPECT_EQ(why.message, "the host did not accept the pairing code");
  }
  // During the lock-out even the right code is refused, and the challenge
  // derives keys without any code, so the sealed answer cannot be read.
  auto right = client::Session::Connect(Opts(h, d.phone, kPin));
  EXPECT_FALSE(right);
  auto err = h.Stderr();
  EXPECT_THAT(err, ::testing::Not(HasSubstr(kPin)));
}

TEST(HandshakeE2E, GateRefusesUnknownDevicesWithoutAFixedCode) {
  Dirs d;
  HostProcess h(d.host);
  client::Refusal why;
  auto s = client::Session::Connect(Opts(h, d.phone, kPin), &why);
  ASSERT_FALSE(s);
  EXPECT_EQ(why.code, "auth_failed");
  EXPECT_EQ(why.message,
            "这台电脑只让同一 Corvane 账号、同一 Tailscale 账号或它 WireGuard 网络里的设备连接");
  EXPECT_THAT(h.Stderr(), HasSubstr("[corvaned] refused "));
}

TEST(HandshakeE2E, PinnedDeviceWithoutMlKemIsRefused) {
  Dirs d;
  HostProcess h(d.host, {"-pin", kPin});
  ASSERT_TRUE(client::Session::Connect(Opts(h, d.phone, kPin)));
  auto o = Opts(h, d.phone);
  o.offerPQ = false;
  client::Refusal why;
  ASSERT_FALSE(client::Session::Connect(o, &why));
  EXPECT_EQ(why.code, "pq_required");
  EXPECT_EQ(why.message, "这台设备以前用后量子加密连接，这次没有，可能有人在中间篡改连接");
}

TEST(HandshakeE2E, SelfConnectAndOutdatedClientAreRefused) {
  Dirs d;
  HostProcess h(d.host, {"-pin", kPin});
  client::Refusal why;
  ASSERT_FALSE(client::Session::Connect(Opts(h, d.host, kPin), &why));  // the host's own identity
  EXPECT_EQ(why.code, "self_connect");
  EXPECT_EQ(why.message, "不能连接并控制本机自己");

  auto t = client::Transport::Dial("127.0.0.1", h.port(), std::chrono::seconds(5));
  ASSERT_TRUE(t);
  ASSERT_TRUE((*t)->Write(
      R"({"type":"hello","request_id":"h","payload":{"device_id":"x","public_key":"y"}})", true));
  auto f = (*t)->ReadFrame(std::chrono::seconds(5));
  ASSERT_TRUE(f);
  EXPECT_EQ(
      f->data,
      R"({"type":"error","request_id":"h","payload":{"code":"client_outdated","message":"this host requires an end-to-end encrypted client; update Corvane"}})");
}

TEST(HandshakeE2E, FirstMessageOtherThanHelloClosesWithoutAnswer) {
  Dirs d;
  HostProcess h(d.host, {"-pin", kPin});
  auto t = client::Transport::Dial("127.0.0.1", h.port(), std::chrono::seconds(5));
  ASSERT_TRUE(t);
  ASSERT_TRUE((*t)->Write(R"({"type":"ping","request_id":"p"})", true));
  EXPECT_FALSE((*t)->ReadFrame(std::chrono::seconds(5)));
}

TEST(HandshakeE2E, TamperedSealedMessageClosesTheConnection) {
  Dirs d;
  HostProcess h(d.host, {"-pin", kPin});
  auto s = client::Session::Connect(Opts(h, d.phone, kPin));
  ASSERT_TRUE(s) << s.error().text;
  ASSERT_TRUE((*s)->SendUnsealed(std::string(40, '\x01'), false));
  EXPECT_FALSE((*s)->ReadEnvelope(std::chrono::milliseconds(5000)));
}

TEST(HandshakeE2E, PeekAdmitsWithoutAConnectionRecord) {
  Dirs d;
  HostProcess h(d.host, {"-pin", kPin});
  auto o = Opts(h, d.phone, kPin);
  o.peek = true;
  {
    auto s = client::Session::Connect(o);
    ASSERT_TRUE(s) << s.error().text;
  }
  EXPECT_FALSE(std::filesystem::exists(d.host / "connections.json"));
  std::string deviceID;
  {
    auto s = client::Session::Connect(Opts(h, d.phone));
    ASSERT_TRUE(s) << s.error().text;
    ASSERT_TRUE((*s)->Request("ping", "p", protocol::RawJson{"1"}));
    deviceID = (*s)->deviceID();
  }
  // The log is saved in the background, and at the latest when the host stops.
  h.Stop();
  auto log = util::ReadFile(d.host / "connections.json");
  ASSERT_TRUE(log);
  EXPECT_THAT(*log, HasSubstr("\"device_id\":\"" + deviceID + "\""));
  EXPECT_THAT(*log, HasSubstr("\"via\":\"local\",\"addr\":\"127.0.0.1\""));
}

// An account chain: phone A made it, the host and phone B were added by A.
struct Account {
  devicechain::Signer a, recovery, hostPQ, phonePQ, cPQ;
  devicechain::ChainBuilder chain{"acct-1"};
};

devicechain::Keys KeysOf(const auth::Identity& id, const devicechain::Signer& pq) {
  return devicechain::Keys{id.PublicKeyBase64(), pq.Keys().mldsa};
}

TEST(HandshakeE2E, AccountDevicesComeInWithoutACodeAndTailsExtendTheChain) {
  Dirs d;
  auto phoneC = FreshDir("phoneC");
  auto hostId = client::LoadClientIdentity(d.host);  // creates the host's identity first
  auto bId = client::LoadClientIdentity(d.phone);
  auto cId = client::LoadClientIdentity(phoneC);
  ASSERT_TRUE(hostId && bId && cId);
  Account acct;
  for (auto* s : {&acct.a, &acct.recovery, &acct.hostPQ, &acct.phonePQ, &acct.cPQ}) {
    auto g = devicechain::Signer::Generate();
    ASSERT_TRUE(g);
    *s = std::move(*g);
  }
  ASSERT_TRUE(acct.chain.Genesis(acct.a, acct.recovery, "phone A"));
  ASSERT_TRUE(acct.chain.Add(acct.a, KeysOf(*hostId, acct.hostPQ), "host"));
  ASSERT_TRUE(acct.chain.Add(acct.a, KeysOf(*bId, acct.phonePQ), "phone B"));
  ASSERT_TRUE(auth::WriteChainFile(d.host, auth::SavedChain{"acct-1", acct.chain.Records()}));

  HostProcess h(d.host);  // no -pin: only account devices get in
  auto b = client::Session::Connect(Opts(h, d.phone));
  ASSERT_TRUE(b) << b.error().text;
  EXPECT_FALSE((*b)->challenge().requires_pin);

  // Phone C is not on the chain yet, but brings the record that adds it.
  auto tail = acct.chain.Add(acct.a, KeysOf(*cId, acct.cPQ), "phone C");
  ASSERT_TRUE(tail);
  auto o = Opts(h, phoneC);
  o.helloChainTail = {*tail};
  auto c = client::Session::Connect(o);
  ASSERT_TRUE(c) << c.error().text;
  EXPECT_FALSE((*c)->challenge().requires_pin);
  auto saved = auth::ReadChainFile(d.host);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->records.size(), 4u);

  // An unknown device that knows a longer chain passes the gate without a
  // code configured, is asked for its records, and its code-less auth fails.
  auto phoneD = FreshDir("phoneD");
  auto od = Opts(h, phoneD, "ANY-CODE");
  od.chainSeq = 99;
  od.chainHead = "feed";
  client::Refusal why;
  EXPECT_FALSE(client::Session::Connect(od, &why));
  ASSERT_TRUE(why.challenge);
  EXPECT_TRUE(why.challenge->chain_wanted);
  EXPECT_EQ(why.challenge->chain_seq, 4u);
  EXPECT_TRUE(why.challenge->requires_pin);
  EXPECT_EQ(why.message, "the host did not accept the pairing code");
  std::filesystem::remove_all(phoneC);
  std::filesystem::remove_all(phoneD);
}

}  // namespace
}  // namespace corvane
