#include "account/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "account/loopback_service.h"
#include "protocol/json.h"

namespace corvane::account {
namespace {

using corvane::testing::Drop;
using corvane::testing::Hang;
using corvane::testing::Json;
using corvane::testing::LoopbackService;
using corvane::testing::ServiceReply;
using corvane::testing::ServiceRequest;
using namespace std::chrono_literals;

constexpr char kRefreshAnswer[] =
    R"({"device_status":"active","access_token":"at-1","access_expires_at":1700000900,)"
    R"("refresh_token":"rt-2"})";

std::vector<devicechain::Record> sampleRecords() {
  devicechain::Record a;
  a.seq = 1;
  a.account_id = "acct";
  a.op = "genesis";
  a.device_id = "dev-1";
  a.device_keys = devicechain::Keys{"ZWQ=", "bWw="};
  a.recovery = devicechain::Keys{"cmU=", "cnE="};
  a.signer = "dev-1";
  a.ts = 5;
  a.sig = {"c2ln", "c2ln"};
  devicechain::Record b = a;
  b.seq = 2;
  b.prev = "abc";
  b.op = "remove";
  b.device_keys.reset();
  b.recovery.reset();
  return {a, b};
}

std::string chainAnswer(const std::vector<devicechain::Record>& records) {
  return protocol::ToJson(ChainAnswer{records});
}

TEST(AccountClient, RefreshSendsTheTokenAndReadsTheAnswer) {
  LoopbackService svc([](const ServiceRequest&) { return Json(200, kRefreshAnswer); });
  Client client(svc.BaseURL());
  auto r = client.Refresh({}, "rt-1");
  ASSERT_TRUE(r) << r.error().Msg;
  EXPECT_EQ(r->device_status, "active");
  EXPECT_EQ(r->access_token, "at-1");
  EXPECT_EQ(r->access_expires_at, 1700000900);
  EXPECT_EQ(r->refresh_token, "rt-2");

  auto seen = svc.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/token/refresh");
  EXPECT_EQ(seen[0].contentType, "application/json");
  EXPECT_EQ(seen[0].authorization, "");
  EXPECT_EQ(seen[0].body, R"({"refresh_token":"rt-1"})");
}

TEST(AccountClient, ChainSendsTheBearerTokenAndDecodesRecords) {
  auto records = sampleRecords();
  LoopbackService svc([&](const ServiceRequest&) { return Json(200, chainAnswer(records)); });
  Client client(svc.BaseURL());
  auto r = client.Chain({}, "at-1");
  ASSERT_TRUE(r) << r.error().Msg;
  EXPECT_EQ(*r, records);

  auto seen = svc.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/v1/chain");
  EXPECT_EQ(seen[0].authorization, "Bearer at-1");
  EXPECT_EQ(seen[0].contentType, "");
  EXPECT_EQ(seen[0].body, "");
}

TEST(AccountClient, CallWithoutBodyOrTokenSendsNeither) {
  LoopbackService svc([](const ServiceRequest&) { return Json(200, "{}"); });
  Client client(svc.BaseURL());
  auto r = client.call({}, "POST", "/v1/ping", "", nullptr);
  ASSERT_TRUE(r) << r.error().Msg;
  EXPECT_EQ(*r, "{}");
  auto seen = svc.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].contentType, "");
  EXPECT_EQ(seen[0].authorization, "");
  EXPECT_EQ(seen[0].body, "");
}

TEST(AccountClient, BaseURLSlashesAndPathsJoinWithoutDoubleSlash) {
  LoopbackService svc([](const ServiceRequest&) { return Json(200, kRefreshAnswer); });
  struct Case {
    std::string base;
    std::string target;
  };
  const Case cases[] = {
      {svc.BaseURL() + "/", "/v1/token/refresh"},
      {svc.BaseURL() + "///", "/v1/token/refresh"},
      {svc.BaseURL() + "/api/", "/api/v1/token/refresh"},
      {"HTTP://localhost:" + std::to_string(svc.Port()), "/v1/token/refresh"},
  };
  for (const auto& c : cases) {
    Client client(c.base);
    auto r = client.Refresh({}, "rt");
    ASSERT_TRUE(r) << c.base << ": " << r.error().Msg;
    EXPECT_EQ(svc.Requests().back().target, c.target) << c.base;
  }
}

TEST(AccountClient, StatusOtherThan200GivesTheServiceTextOrTheGenericOne) {
  struct Case {
    int status;
    std::string body;
    Error want;
  };
  const Case cases[] = {
      {500, R"({"error":"database is down"})", {500, "database is down"}},
      {500, "", {500, "账号服务出错（HTTP 500）"}},
      {401, R"({"error":"refresh token revoked"})", {401, "refresh token revoked"}},
      {401, "", {401, "账号服务出错（HTTP 401）"}},
      {403, "<html>forbidden</html>", {403, "账号服务出错（HTTP 403）"}},
      {502, R"({"error":""})", {502, "账号服务出错（HTTP 502）"}},
      {503, R"({"error":5})", {503, "账号服务出错（HTTP 503）"}},
      {201, R"({"ERROR":"case-insensitive"})", {201, "case-insensitive"}},
  };
  for (const auto& c : cases) {
    LoopbackService svc([&](const ServiceRequest&) { return Json(c.status, c.body); });
    Client client(svc.BaseURL());
    auto r = client.Refresh({}, "rt");
    ASSERT_FALSE(r) << c.status << " " << c.body;
    EXPECT_EQ(r.error(), c.want) << c.body;
    EXPECT_EQ(r.error().text(), c.want.Msg);
    EXPECT_FALSE(IsUnreachable(r.error()));
  }
}

TEST(AccountClient, UndecodableAnswerOf200) {
  const std::string bodies[] = {"",      "not json",           R"({"access_token":5})",
                                "[1,2]", R"({"records":"x"})", R"({"records":[{"seq":-1}]})"};
  for (const auto& body : bodies) {
    LoopbackService svc([&](const ServiceRequest&) { return Json(200, body); });
    Client client(svc.BaseURL());
    auto refresh = client.Refresh({}, "rt");
    auto chain = client.Chain({}, "at");
    bool refreshShouldFail = body.find("records") == std::string::npos;
    if (refreshShouldFail) {
      ASSERT_FALSE(refresh) << body;
      EXPECT_EQ(refresh.error(), ErrUndecodable()) << body;
      EXPECT_EQ(refresh.error().Msg, "账号服务返回的内容看不懂，App 可能需要更新");
    }
    bool chainShouldFail = body != R"({"access_token":5})";
    if (chainShouldFail) {
      ASSERT_FALSE(chain) << body;
      EXPECT_EQ(chain.error(), ErrUndecodable()) << body;
    }
  }
}

TEST(AccountClient, NoAnswerIsTheNetworkError) {
  // A port nobody listens on: bind one, then let it go.
  int freePort;
  {
    LoopbackService gone(nullptr);
    freePort = gone.Port();
  }
  Client refused("http://127.0.0.1:" + std::to_string(freePort));
  auto r = refused.Refresh({}, "rt");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ErrUnreachable());
  EXPECT_EQ(r.error().Msg, "连不上账号服务，请检查网络");
  EXPECT_EQ(r.error().Status, 0);

  LoopbackService dropper([](const ServiceRequest&) { return Drop(); });
  Client dropped(dropper.BaseURL());
  auto d = dropped.Chain({}, "at");
  ASSERT_FALSE(d);
  EXPECT_TRUE(IsUnreachable(d.error()));
}

TEST(AccountClient, TimeOutAndDeadlineAndStopEndAHungRequest) {
  LoopbackService svc([](const ServiceRequest&) { return Hang(); });

  Client shortTimeout(svc.BaseURL(), {.timeout = 200ms});
  auto t = shortTimeout.Refresh({}, "rt");
  ASSERT_FALSE(t);
  EXPECT_TRUE(IsUnreachable(t.error()));

  Client longTimeout(svc.BaseURL(), {.timeout = 600s});
  CallContext deadline{{}, std::chrono::steady_clock::now() + 200ms};
  auto d = longTimeout.Chain(deadline, "at");
  ASSERT_FALSE(d);
  EXPECT_TRUE(IsUnreachable(d.error()));

  std::stop_source stop;
  std::thread stopper([&] {
    svc.AwaitRequests(3);
    stop.request_stop();
  });
  auto s = longTimeout.Chain({stop.get_token(), {}}, "at");
  stopper.join();
  ASSERT_FALSE(s);
  EXPECT_TRUE(IsUnreachable(s.error()));

  // Already stopped: nothing is sent.
  auto before = svc.RequestCount();
  auto again = longTimeout.Chain({stop.get_token(), {}}, "at");
  ASSERT_FALSE(again);
  EXPECT_TRUE(IsUnreachable(again.error()));
  EXPECT_EQ(svc.RequestCount(), before);
}

TEST(AccountClient, BadServiceURLs) {
  for (const char* url : {"", "127.0.0.1:80", "ftp://host", "http://", "http://user@host",
                          "http://host:0", "http://host:99999", "http://host:8x", "http://[::1"}) {
    Client client(url);
    auto r = client.Refresh({}, "rt");
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().Msg, "account: bad service URL") << url;
  }
}

TEST(AccountError, MatchesOnStatusAndText) {
  Error a{500, "x"};
  EXPECT_TRUE(a.Is(Error{500, "x"}));
  EXPECT_FALSE(a.Is(Error{501, "x"}));
  EXPECT_FALSE(a.Is(Error{500, "y"}));
  EXPECT_FALSE(IsUnreachable(Error{500, kUnreachableText}));
  EXPECT_TRUE(IsSignedOut(Error{401, "whatever"}));
}

TEST(ServiceURL, Parsing) {
  struct Case {
    std::string url;
    bool tls;
    std::string host, port, target;
  };
  const Case cases[] = {
      {"https://acct.example.com", true, "acct.example.com", "443", "/"},
      {"http://acct.example.com/v1/chain", false, "acct.example.com", "80", "/v1/chain"},
      {"https://[::1]:8443/a?b=c#frag", true, "::1", "8443", "/a?b=c"},
      {"http://h:81?q", false, "h", "81", "/?q"},
  };
  for (const auto& c : cases) {
    auto t = ParseServiceURL(c.url);
    ASSERT_TRUE(t) << c.url;
    EXPECT_EQ(t->tls, c.tls) << c.url;
    EXPECT_EQ(t->host, c.host) << c.url;
    EXPECT_EQ(t->port, c.port) << c.url;
    EXPECT_EQ(t->target, c.target) << c.url;
  }
}

TEST(Wipe, EmptiesTheTextAndItsStorage) {
  std::string s(100, 'k');
  s.resize(3);
  const char* data = s.data();
  WipeText(s);
  EXPECT_TRUE(s.empty());
  // The buffer is still ours (capacity kept); every byte is cleared.
  EXPECT_EQ(s.data(), data);
  for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(data[i], '\0') << i;
}

}  // namespace
}  // namespace corvane::account
