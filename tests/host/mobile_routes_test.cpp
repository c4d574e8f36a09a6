// The routes of the phone's home-screen page, called directly with a memory
// trust store (fixed pairing code), a fake clock and the fake provider.
#include "host/mobile_routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spng.h>

#include <filesystem>
#include <fstream>

#include "auth/store.h"
#include "host/icon.h"
#include "platform/fake_provider.h"
#include "protocol/json.h"
#include "unlock/unlocker.h"

namespace corvane::host {
namespace {

using corvane::testing::FakeProvider;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

constexpr std::string_view kCode = "ABCD2345";
constexpr std::string_view kPhone = "192.0.2.7";

class MobileRoutesTest : public ::testing::Test {
 protected:
  MobileRoutesTest()
      : store_(auth::NewMemoryStore(auth::Identity{}, kCode, clock_)),
        unlocker_(*store_, plat_.lockState()),
        ctx_{*store_, unlocker_, [this] { return info_; }, [this] { ++broadcasts_; }} {
    info_.host_id = "0123456789abcdef";
    info_.hostname = "desk";
    info_.screen_locked = true;
    plat_.SetLockStatus({.CanUnlock = true, .ScreenLocked = true});
  }

  MobileAnswer serve(std::string_view method, std::string_view target, std::string_view pin = {},
                     std::string_view body = {}, std::string_view from = kPhone) {
    auto a = serveMobileRoute(ctx_, {method, target, pin, body, std::string(from)});
    EXPECT_TRUE(a) << target;
    return a ? *a : MobileAnswer{};
  }
  static std::string errorBody(std::string_view text) {
    return "{\"error\":\"" + std::string(text) + "\"}\n";
  }
  void expectJsonHeaders(const MobileAnswer& a) {
    EXPECT_EQ(a.contentType, "application/json; charset=utf-8");
    EXPECT_THAT(a.headers, UnorderedElementsAre(Pair("Cache-Control", "no-store")));
  }

  util::FakeClock clock_;
  FakeProvider plat_;
  std::unique_ptr<auth::Store> store_;
  unlock::Unlocker unlocker_;
  protocol::HostInfo info_;
  int broadcasts_ = 0;
  MobileContext ctx_;
};

TEST_F(MobileRoutesTest, OtherPathsAreNotMobileRoutes) {
  for (std::string_view target : {"/", "/api/v1/info", "/api/mobile/verifyx", "/favicon.png",
                                  "/api/mobile", "/ws?pin=ABCD2345"}) {
    EXPECT_FALSE(serveMobileRoute(ctx_, {"GET", target, kCode, {}})) << target;
  }
}

TEST_F(MobileRoutesTest, VerifyAnswersTheHostInfoForTheRightCodeFromEitherSource) {
  struct Case {
    std::string name;
    std::string target;
    std::string header;
    bool ok;
  };
  const Case cases[] = {
      {"header", "/api/mobile/verify", "ABCD2345", true},
      {"header, typed loosely", "/api/mobile/verify", " abcd-2345\t", true},
      {"query", "/api/mobile/verify?pin=abcd2345", "", true},
      {"query, escaped and padded", "/api/mobile/verify?x=1&pin=%20ABCD%2D2345+", "", true},
      {"first well-formed pin parameter", "/api/mobile/verify?pin=%zz&pin=ABCD2345&pin=NOPE", "",
       true},
      {"first pin parameter only", "/api/mobile/verify?pin=NOPE&pin=ABCD2345", "", false},
      {"header wins over the query", "/api/mobile/verify?pin=ABCD2345", "WRONG234", false},
      {"blank header falls back to the query", "/api/mobile/verify?pin=ABCD2345", " \xC2\xA0 ",
       true},
      {"no code", "/api/mobile/verify", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = serve("GET", c.target, c.header);
    expectJsonHeaders(a);
    if (c.ok) {
      EXPECT_EQ(a.status, 200);
      EXPECT_EQ(a.body, protocol::ToJson(info_) + "\n");
    } else {
      EXPECT_EQ(a.status, 401);
      EXPECT_EQ(a.body, errorBody(kMobileWrongCodeText));
      ASSERT_TRUE(serve("GET", "/api/mobile/verify", kCode).status == 200);  // reset the count
    }
  }
}

TEST_F(MobileRoutesTest, WrongCodesCountOnceEachAndLockEveryRouteOut) {
  // Four wrong codes and the right one: counted once per request, no lock-out.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(serve("GET", "/api/mobile/verify", "WRONG234").status, 401);
  EXPECT_EQ(serve("GET", "/api/mobile/verify", kCode).status, 200);

  for (int i = 0; i < 5; ++i) EXPECT_EQ(serve("GET", "/api/mobile/verify", "WRONG234").status, 401);
  EXPECT_TRUE(store_->PairingLocked(kPhone));
  // Even the right code is refused now, and the answer says so and for how long.
  clock_.Advance(std::chrono::milliseconds(12'500));
  const std::string wait = errorBody("配对码错误次数太多，请 18 秒后再试");
  auto verify = serve("GET", "/api/mobile/verify", kCode);
  EXPECT_EQ(verify.status, 429);
  EXPECT_EQ(verify.body, wait);
  EXPECT_EQ(verify.contentType, "application/json; charset=utf-8");
  EXPECT_THAT(verify.headers,
              UnorderedElementsAre(Pair("Cache-Control", "no-store"), Pair("Retry-After", "18")));
  auto unlock = serve("POST", "/api/mobile/unlock?pin=ABCD2345", {}, R"({"password":"pw"})");
  EXPECT_EQ(unlock.status, 429);
  EXPECT_EQ(unlock.body, wait);
  EXPECT_TRUE(plat_.Unlocks().empty());

  clock_.Advance(std::chrono::milliseconds(17'500));
  EXPECT_EQ(serve("GET", "/api/mobile/verify", kCode).status, 200);
}

TEST_F(MobileRoutesTest, ARequestWithoutACodeIsNoGuess) {
  for (int i = 0; i < 3 * auth::kMaxPairingFailures; ++i) {
    EXPECT_EQ(serve("GET", "/api/mobile/verify").status, 401);
    EXPECT_EQ(serve("POST", "/api/mobile/unlock", " ", R"({"password":"pw"})").status, 401);
  }
  EXPECT_FALSE(store_->PairingLocked(kPhone));
  EXPECT_EQ(serve("GET", "/api/mobile/verify", kCode).status, 200);
}

TEST_F(MobileRoutesTest, ANoisyAddressLocksOutOnlyItself) {
  constexpr std::string_view kNoisy = "198.51.100.9";
  for (int i = 0; i < auth::kMaxPairingFailures; ++i) {
    EXPECT_EQ(serve("GET", "/api/mobile/verify", "WRONG234", {}, kNoisy).status, 401);
  }
  EXPECT_EQ(serve("GET", "/api/mobile/verify", kCode, {}, kNoisy).status, 429);
  EXPECT_EQ(serve("GET", "/api/mobile/verify", kCode).status, 200);
  auto a = serve("POST", "/api/mobile/unlock", kCode, R"({"password":"pw"})");
  EXPECT_EQ(a.status, 200);
}

TEST_F(MobileRoutesTest, UnlockNeedsPostAndTheCode) {
  struct Case {
    std::string name;
    std::string method;
    std::string target;
    std::string header;
  };
  const Case cases[] = {
      {"GET with the right code", "GET", "/api/mobile/unlock", std::string(kCode)},
      {"POST with a wrong code", "POST", "/api/mobile/unlock", "WRONG234"},
      {"POST without a code", "POST", "/api/mobile/unlock", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = serve(c.method, c.target, c.header, R"({"password":"pw"})");
    EXPECT_EQ(a.status, 401);
    EXPECT_EQ(a.body, errorBody(kMobileUnauthorizedText));
    expectJsonHeaders(a);
  }
  EXPECT_TRUE(plat_.Unlocks().empty());
  EXPECT_EQ(broadcasts_, 0);
}

TEST_F(MobileRoutesTest, UnlockAnswersTheResultAndBroadcastsAfterARealUnlock) {
  auto a = serve("POST", "/api/mobile/unlock?pin=abcd-2345", {},
                 R"({"password":"hunter2","verify_only":false})");
  EXPECT_EQ(a.status, 200);
  expectJsonHeaders(a);
  EXPECT_EQ(a.body, protocol::ToJson(protocol::UnlockHostResult{
                        true, false, true, std::string(unlock::kUnlockDoneText), "", false}) +
                        "\n");
  EXPECT_EQ(plat_.Unlocks(), (std::vector<FakeProvider::Unlock>{{"hunter2", false}}));
  EXPECT_EQ(broadcasts_, 1);

  // A check only, and a refused unlock: no broadcast.
  plat_.SetLockStatus({.CanUnlock = true, .ScreenLocked = true});
  plat_.SetUnlockResult(false);
  a = serve("POST", "/api/mobile/unlock", kCode, R"({"Password":"pw","VERIFY_ONLY":true})");
  EXPECT_EQ(a.body, protocol::ToJson(protocol::UnlockHostResult{
                        true, true, false, std::string(unlock::kUnlockSavedText), "", false}) +
                        "\n");
  plat_.Fail(FakeProvider::Op::kUnlockScreen, "Windows 主机暂不支持远程解锁屏幕");
  a = serve("POST", "/api/mobile/unlock", kCode, R"({"password":"pw"})");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"success":false,"screen_locked":true,"verified":false,)"
                    R"("message":"Windows 主机暂不支持远程解锁屏幕"})"
                    "\n");
  EXPECT_EQ(broadcasts_, 1);
}

TEST_F(MobileRoutesTest, AnUndecodableUnlockBodyIs400) {
  for (std::string_view body : {"", "{", R"({"password":5})", R"({"verify_only":"yes"})"}) {
    SCOPED_TRACE(body);
    auto a = serve("POST", "/api/mobile/unlock", kCode, body);
    EXPECT_EQ(a.status, 400);
    expectJsonHeaders(a);
    auto err = protocol::FromJson<std::map<std::string, std::string>>(a.body);
    ASSERT_TRUE(err) << a.body;
    EXPECT_FALSE((*err)["error"].empty());
  }
  EXPECT_TRUE(plat_.Unlocks().empty());
}

struct DecodedPng {
  spng_ihdr ihdr{};
  std::vector<std::uint8_t> rgb;
};

std::optional<DecodedPng> decodePng(const std::string& png) {
  spng_ctx* ctx = spng_ctx_new(0);
  DecodedPng out;
  std::size_t size = 0;
  bool ok = ctx && !spng_set_png_buffer(ctx, png.data(), png.size()) &&
            !spng_get_ihdr(ctx, &out.ihdr) && !spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size);
  if (ok) {
    out.rgb.resize(size);
    ok = !spng_decode_image(ctx, out.rgb.data(), size, SPNG_FMT_RGB8, 0);
  }
  spng_ctx_free(ctx);
  if (!ok) return std::nullopt;
  return out;
}

TEST_F(MobileRoutesTest, IconsAreTheBuiltInPngForAnyMethod) {
  for (std::string_view path : {"/favicon.ico", "/apple-touch-icon.png?v=2"}) {
    for (std::string_view method : {"GET", "HEAD", "POST"}) {
      auto a = serve(method, path);
      EXPECT_EQ(a.status, 200);
      EXPECT_EQ(a.contentType, "image/png");
      EXPECT_THAT(a.headers, UnorderedElementsAre(Pair("Cache-Control", "no-cache")));
      EXPECT_EQ(a.body, BuiltinIconPng());
    }
  }
}

TEST(BuiltinIcon, IsA180Square8BitRgbPngOfAScreenAndAPhone) {
  const std::string& png = BuiltinIconPng();
  ASSERT_FALSE(png.empty());
  auto out = std::filesystem::path(::testing::TempDir()) / "corvane_builtin_icon.png";
  std::ofstream(out, std::ios::binary) << png;

  auto img = decodePng(png);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->ihdr.width, 180u);
  EXPECT_EQ(img->ihdr.height, 180u);
  EXPECT_EQ(img->ihdr.bit_depth, 8);
  EXPECT_EQ(img->ihdr.color_type, SPNG_COLOR_TYPE_TRUECOLOR);
  EXPECT_EQ(img->ihdr.interlace_method, 0);
  auto at = [&](int x, int y) {
    const auto* p = &img->rgb[(static_cast<std::size_t>(y) * 180 + x) * 3];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  auto dark = [](std::array<int, 3> c) { return c[0] < 60 && c[1] < 60 && c[2] < 60; };
  auto light = [](std::array<int, 3> c) { return c[0] > 200 && c[1] > 200 && c[2] > 200; };
  auto blue = [](std::array<int, 3> c) { return c[2] > 200 && c[0] < 100; };
  EXPECT_TRUE(dark(at(2, 2)));
  EXPECT_TRUE(dark(at(177, 177)));
  EXPECT_TRUE(dark(at(23, 35)));  // a rounded corner of the screen shows the ground
  EXPECT_TRUE(light(at(50, 60)));
  EXPECT_TRUE(blue(at(130, 110)));
  EXPECT_TRUE(blue(at(120, 140)));
  EXPECT_TRUE(dark(at(101, 100)));  // the gap where the phone overlaps the screen

  EXPECT_EQ(EncodePngRgb8(2, 2, std::vector<std::uint8_t>(11)).error().text,
            "png: pixel buffer does not match the size");
}

}  // namespace
}  // namespace corvane::host
