// "get_thumbnails" and "get_app_icons" through a connection's router: the
// clamps and limits, sending a window's picture only when it changed, one
// batch at a time, and the icon cache shared by every connection.
#include "desktop/thumbnails.h"

#include <gtest/gtest.h>

#include "desktop_fixture.h"
#include "protocol/message_types.h"

namespace corvane::desktop::testing {
namespace {

using ThumbReq = FakeProvider::ThumbnailRequest;

platform::Thumbnail Picture(std::uint8_t fill) {
  return {.Jpeg = protocol::Bytes(16, fill), .Width = 320, .Height = 200};
}

std::string ThumbJson(std::uint32_t id, std::uint8_t fill) {
  return protocol::ToJson(protocol::WindowThumbnail{
      .window_id = id, .width = 320, .height = 200, .jpeg = protocol::Bytes(16, fill)});
}

protocol::GetThumbnailsRequest Thumbs(std::vector<std::uint32_t> ids, std::int64_t width) {
  return {.window_ids = std::move(ids), .max_width = width};
}

class ThumbnailsTest : public DesktopTest {
 protected:
  ThumbnailsTest() { fake_.SetThumbnail(Picture(1)); }
  Conn& conn_ = Connect<Thumbnails>();
};

TEST_F(ThumbnailsTest, WidthIsClampedBeforeTheProviderIsAsked) {
  struct Case {
    std::int64_t asked;
    int want;
  };
  for (auto [asked, want] : {Case{100, 240}, Case{0, 240}, Case{-5, 240}, Case{240, 240},
                             Case{500, 500}, Case{800, 800}, Case{2000, 800}}) {
    Send(conn_, protocol::msg::kGetThumbnails, "t", Thumbs({7}, asked));
    ASSERT_FALSE(fake_.ThumbnailRequests().empty());
    EXPECT_EQ(fake_.ThumbnailRequests().back(), (ThumbReq{7, want})) << asked;
  }
}

TEST_F(ThumbnailsTest, APictureIsSentAgainOnlyWhenItOrItsWidthChanged) {
  struct Step {
    std::uint8_t fill;
    std::int64_t width;
    bool sent;
  };
  const Step steps[] = {
      {1, 300, true},                   // first time
      {1, 300, false},                  // same picture, same width
      {1, 301, true},                   // another width
      {1, 301, false}, {2, 301, true},  // the window changed
      {1, 300, true},                   // back to an earlier picture: only the last one counts
  };
  std::size_t sent = 0;
  for (const auto& s : steps) {
    fake_.SetThumbnail(Picture(s.fill));
    Send(conn_, protocol::msg::kGetThumbnails, "r", Thumbs({7}, s.width));
    if (s.sent) ++sent;
    ASSERT_EQ(conn_.session->sent().size(), sent) << int(s.fill) << " " << s.width;
    if (s.sent) {
      EXPECT_EQ(conn_.session->sent().back(),
                (Sent{"window_thumbnail", "r", ThumbJson(7, s.fill)}));
    }
  }
  // Another connection has its own record of what it was sent.
  auto& other = Connect<Thumbnails>();
  Send(other, protocol::msg::kGetThumbnails, "o", Thumbs({7}, 300));
  EXPECT_EQ(other.session->sent().size(), 1u);
}

TEST_F(ThumbnailsTest, OnlyTheFirstFortyWindowsOfABatch) {
  std::vector<std::uint32_t> ids;
  for (std::uint32_t i = 1; i <= 45; ++i) ids.push_back(i);
  Send(conn_, protocol::msg::kGetThumbnails, "r", Thumbs(ids, 300));
  ASSERT_EQ(fake_.ThumbnailRequests().size(), 40u);
  EXPECT_EQ(fake_.ThumbnailRequests().back().window_id, 40u);
  EXPECT_EQ(conn_.session->sent().size(), 40u);
}

TEST_F(ThumbnailsTest, AFailedShotSendsNothingAndTheBatchGoesOn) {
  fake_.Fail(FakeOp::kWindowThumbnail, "BadWindow");
  Send(conn_, protocol::msg::kGetThumbnails, "r", Thumbs({1, 2}, 300));
  EXPECT_EQ(fake_.ThumbnailRequests().size(), 2u);
  EXPECT_TRUE(conn_.session->sent().empty());
  fake_.Succeed(FakeOp::kWindowThumbnail);
  Send(conn_, protocol::msg::kGetThumbnails, "r", Thumbs({1}, 300));
  EXPECT_EQ(conn_.session->sent().size(), 1u);  // a failure recorded nothing
}

TEST_F(ThumbnailsTest, BatchesOfOneConnectionRunOneAtATimeInOrder) {
  // Both arrive before the loop runs: the second waits for the first.
  for (auto [rid, ids] : {std::pair{"a", std::vector<std::uint32_t>{1, 2, 3}},
                          std::pair{"b", std::vector<std::uint32_t>{4, 5}}}) {
    auto env = std::make_shared<protocol::Envelope>(protocol::Envelope{
        protocol::msg::kGetThumbnails, rid, protocol::RawJson{protocol::ToJson(Thumbs(ids, 300))}});
    asio::co_spawn(
        ioc_,
        [this, env]() -> asio::awaitable<void> {
          co_await conn_.router->dispatch(*conn_.session, *env);
        },
        asio::detached);
  }
  ioc_.run();
  std::vector<std::uint32_t> order;
  for (auto& r : fake_.ThumbnailRequests()) order.push_back(r.window_id);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  std::string rids;
  for (auto& s : conn_.session->sent()) rids += s.requestId;
  EXPECT_EQ(rids, "aaabb");
}

TEST_F(ThumbnailsTest, AClosedConnectionStopsItsBatch) {
  conn_.session->close();
  Send(conn_, protocol::msg::kGetThumbnails, "r", Thumbs({1, 2}, 300));
  EXPECT_TRUE(fake_.ThumbnailRequests().empty());
}

TEST_F(ThumbnailsTest, AHostWithoutWindowsAnswersNothing) {
  fake_.Drop(FakeProvider::Part::kWindows);
  Send(conn_, protocol::msg::kGetThumbnails, "r", Thumbs({1}, 300));
  EXPECT_TRUE(conn_.session->sent().empty());
}

class IconsTest : public DesktopTest {
 protected:
  IconsTest() {
    provider_.withIcons = true;
    host_.apps = {{.id = "term", .app_path = "/usr/bin/xterm"},
                  {.id = "files", .app_path = "/usr/bin/nautilus"},
                  {.id = "nopath"}};
  }
  static protocol::GetAppIconsRequest Icons(std::vector<std::string> ids, std::int64_t size) {
    return {.app_ids = std::move(ids), .size = size};
  }
  static std::string IconJson(std::string id, std::string body) {
    return protocol::ToJson(protocol::AppIcon{.app_id = std::move(id),
                                              .png = protocol::Bytes(body.begin(), body.end())});
  }
  Conn& conn_ = Connect<Thumbnails>();
};

TEST_F(IconsTest, IconsOfAppsWithAPathInTheOrderAsked) {
  Send(conn_, protocol::msg::kGetAppIcons, "i", Icons({"files", "nopath", "unknown", "term"}, 64));
  EXPECT_EQ(conn_.session->sent(),
            (std::vector<Sent>{{"app_icon", "i", IconJson("files", "/usr/bin/nautilus@64")},
                               {"app_icon", "i", IconJson("term", "/usr/bin/xterm@64")}}));
}

TEST_F(IconsTest, SizeIsClamped) {
  struct Case {
    std::int64_t asked;
    int want;
  };
  for (auto [asked, want] :
       {Case{0, 32}, Case{10, 32}, Case{32, 32}, Case{100, 100}, Case{256, 256}, Case{1000, 256}}) {
    Send(conn_, protocol::msg::kGetAppIcons, "i", Icons({"term"}, asked));
    ASSERT_FALSE(provider_.icons.Calls().empty());
    EXPECT_EQ(provider_.icons.Calls().back().size, want) << asked;
  }
}

TEST_F(IconsTest, TheCacheIsSharedAndRemembersFailures) {
  provider_.icons.FailFor("/usr/bin/nautilus");
  Send(conn_, protocol::msg::kGetAppIcons, "1", Icons({"term", "files"}, 48));
  auto& other = Connect<Thumbnails>();
  Send(other, protocol::msg::kGetAppIcons, "2", Icons({"term", "files"}, 48));
  // Each icon was drawn once; the failed one is never asked again at that size.
  EXPECT_EQ(provider_.icons.Calls(),
            (std::vector<FakeIcons::Call>{{"/usr/bin/xterm", 48}, {"/usr/bin/nautilus", 48}}));
  EXPECT_EQ(other.session->sent(),
            (std::vector<Sent>{{"app_icon", "2", IconJson("term", "/usr/bin/xterm@48")}}));
  // Another size is another icon.
  Send(other, protocol::msg::kGetAppIcons, "3", Icons({"files"}, 96));
  EXPECT_EQ(provider_.icons.Calls().size(), 3u);
}

TEST_F(IconsTest, AtMostTwoHundredIdsAreLookedAt) {
  std::vector<std::string> ids(200, "nopath");
  ids.push_back("term");
  Send(conn_, protocol::msg::kGetAppIcons, "i", Icons(ids, 64));
  EXPECT_TRUE(provider_.icons.Calls().empty());
  EXPECT_TRUE(conn_.session->sent().empty());
}

TEST_F(IconsTest, AHostWithoutIconsAnswersNothing) {
  provider_.withIcons = false;
  Send(conn_, protocol::msg::kGetAppIcons, "i", Icons({"term"}, 64));
  EXPECT_TRUE(conn_.session->sent().empty());
}

TEST(IconCacheTest, TheOldestEntryMakesRoomPastTheLimit) {
  IconCache c;
  for (std::size_t i = 0; i <= IconCache::kMaxEntries; ++i) {
    c.Put(IconCache::Key("/app" + std::to_string(i), 32), {1});
  }
  EXPECT_EQ(c.Size(), IconCache::kMaxEntries);
  EXPECT_FALSE(c.Find(IconCache::Key("/app0", 32)));
  EXPECT_TRUE(c.Find(IconCache::Key("/app1", 32)));
  EXPECT_EQ(IconCache::Key("/a b", 64), "/a b@64");
}

}  // namespace
}  // namespace corvane::desktop::testing
