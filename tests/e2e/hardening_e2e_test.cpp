// Load that a paired device or an address without admission can put on the
// real process: the others keep being served, and the process still stops.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "client/session.h"
#include "e2e/host_process.h"
#include "e2e/raw_socket.h"
#include "protocol/json.h"
#include "protocol/messages.h"

namespace corvane {
namespace {

using testing::FreshDir;
using testing::HostProcess;
using testing::RawSocket;

constexpr const char* kPin = "AB2C3D4E";
constexpr std::chrono::seconds kAnswerWait{10};

struct Dirs {
  std::filesystem::path host = FreshDir("hardhost");
  std::filesystem::path flooder = FreshDir("flooder");
  std::filesystem::path other = FreshDir("other");
  ~Dirs() {
    for (auto& d : {host, flooder, other}) std::filesystem::remove_all(d);
    std::filesystem::remove(host.string() + ".stderr");
  }
};

client::Options Opts(const HostProcess& h, const std::filesystem::path& dir) {
  client::Options o;
  o.port = h.port();
  o.configDir = dir;
  o.pin = kPin;
  o.timeout = std::chrono::milliseconds(8000);
  return o;
}

TEST(HardeningE2E, UnlockFloodOfOneDeviceLeavesOthersServedAndTheProcessStops) {
  Dirs d;
  HostProcess h(d.host, {"-pin", kPin});
  ASSERT_GT(h.port(), 0) << h.banner_failure();
  auto flooder = client::Session::Connect(Opts(h, d.flooder));
  ASSERT_TRUE(flooder) << flooder.error().text;

  constexpr int kRequests = 2000;
  // Keys and ciphertext that do not open: every request fails its
  // decryption, which is load enough.
  const protocol::RawJson bogus{
      R"({"ephemeral_pub_key":"AAAA","pq_ciphertext":"AAAA","nonce":"AAAA","ciphertext":"AAAA"})"};
  std::atomic<bool> burstSent{false};
  std::string otherFailure;
  int infoAnswered = 0, infoPolls = 0;
  std::thread other([&] {
    // A second device pairs and pings while the burst is being answered.
    auto s = client::Session::Connect(Opts(h, d.other));
    if (!s) {
      otherFailure = "connect: " + s.error().text;
      return;
    }
    auto pong = (*s)->Request("ping", "p", protocol::RawJson{"3"});
    if (!pong)
      otherFailure = "ping: " + pong.error().text;
    else if (pong->type != "pong")
      otherFailure = "ping answered " + pong->type;
  });
  std::thread info([&] {
    for (int i = 0; i < 20 || (!burstSent && i < 2000); ++i, ++infoPolls) {
      if (client::HttpGet("127.0.0.1", h.port(), "/api/v1/info")) ++infoAnswered;
    }
  });

  int sent = 0;
  for (; sent < kRequests; ++sent) {
    if (!(*flooder)->Send("unlock_host", "u" + std::to_string(sent), bogus)) break;
  }
  burstSent = true;
  std::map<std::string, int> answers;
  int busy = 0, results = 0, total = 0;
  while (total < sent) {
    auto env = (*flooder)->ReadEnvelope(std::chrono::milliseconds(kAnswerWait));
    if (!env) break;
    if (env->type != "error" && env->type != "unlock_host_result") continue;  // broadcasts
    ++total;
    ++answers[env->request_id];
    if (env->type == "unlock_host_result") {
      ++results;
      auto r = protocol::FromJson<protocol::UnlockHostResult>(env->payload.text);
      // (EXPECT, not ASSERT: the threads above must be joined.)
      EXPECT_TRUE(r && !r->success && r->message.starts_with("解锁口令解密失败"))
          << env->payload.text;
    } else {
      auto e = protocol::FromJson<protocol::ErrorPayload>(env->payload.text);
      EXPECT_TRUE(e && e->code == "unlock_busy") << env->payload.text;
      ++busy;
    }
  }
  other.join();
  info.join();

  EXPECT_EQ(sent, kRequests);
  EXPECT_EQ(total, kRequests) << "requests left unanswered";
  for (auto& [id, n] : answers) EXPECT_EQ(n, 1) << id << " answered " << n << " times";
  EXPECT_GE(results, 1);
  EXPECT_GE(busy, 1) << "no request overlapped another";
  EXPECT_EQ(otherFailure, "");
  EXPECT_EQ(infoAnswered, infoPolls);
  RecordProperty("unlock_results", results);
  RecordProperty("unlock_busy", busy);

  EXPECT_EQ(h.StopWithin(std::chrono::seconds(10)), std::optional<int>(0))
      << "corvaned did not stop cleanly within 10 s of SIGTERM";
}

// More connections from one address than may wait for admission: the ones
// beyond the cap are closed at once, another address is still served, and
// the places come back once the connections go.
struct FloodCase {
  const char* name;
  bool upgrade;  // finish the WebSocket upgrade (and never send a hello)
};

constexpr int kPerAddressCap = 32;

std::string UpgradeRequest() {
  return "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

TEST(HardeningE2E, ConnectionsBeyondThePerAddressCapAreClosedAtOnce) {
  for (const FloodCase& c :
       {FloodCase{"silent TCP", false}, FloodCase{"upgraded, no hello", true}}) {
    SCOPED_TRACE(c.name);
    Dirs d;
    HostProcess h(d.host);
    ASSERT_GT(h.port(), 0) << h.banner_failure();
    std::vector<RawSocket> held;
    for (int i = 0; i < kPerAddressCap; ++i) {
      RawSocket s = testing::ConnectFrom("127.0.0.1", h.port());
      ASSERT_TRUE(s) << "connection " << i;
      if (c.upgrade) {
        ASSERT_TRUE(s.SendAll(UpgradeRequest()));
        std::string head = s.ReadUntil(testing::HasHead, kAnswerWait);
        ASSERT_EQ(testing::HttpStatus(head), 101) << "connection " << i << ": " << head;
      }
      held.push_back(std::move(s));
    }
    constexpr int kExtra = 8;
    for (int i = 0; i < kExtra; ++i) {
      RawSocket s = testing::ConnectFrom("127.0.0.1", h.port());
      ASSERT_TRUE(s);
      if (c.upgrade) (void)s.SendAll(UpgradeRequest());
      EXPECT_TRUE(s.ClosedWithin(kAnswerWait)) << "extra connection " << i << " was kept";
    }
    for (int i = 0; i < kPerAddressCap; ++i) {
      EXPECT_FALSE(held[i].ClosedNow()) << "held connection " << i << " was closed";
    }
    EXPECT_EQ(testing::GetStatusFrom("127.0.0.2", h.port(), "/api/v1/info"), 200);

    held.clear();
    // The host notices the closes on its own loops: ask again until it has.
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + kAnswerWait;
    while ((status = testing::GetStatusFrom("127.0.0.1", h.port(), "/api/v1/info")) != 200 &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(status, 200) << "the places of closed connections did not come back";
  }
}

}  // namespace
}  // namespace corvane
