// The pop-up watch of a stream: new windows of the streamed window's process
// are announced once each, in listing order.
#include "desktop/popup_watch.h"

#include <gtest/gtest.h>

#include "desktop_fixture.h"

namespace corvane::desktop::testing {
namespace {

protocol::WindowInfo Of(std::uint32_t id, std::int64_t pid) {
  auto w = Window(id, 0, 0, 300, 200);
  w.pid = pid;
  return w;
}

std::vector<std::uint32_t> Ids(const std::vector<protocol::WindowPopupNotice>& ns,
                               std::uint32_t parent) {
  std::vector<std::uint32_t> ids;
  for (const auto& n : ns) {
    EXPECT_EQ(n.parent_window_id, parent);
    ids.push_back(n.popup_window.window_id);
  }
  return ids;
}

TEST(PopupWatchTest, NewWindowsOfTheProcessOnceEach) {
  PopupWatch w(1, {Of(1, 100), Of(2, 100), Of(3, 200)});
  EXPECT_EQ(w.pid(), 100);
  EXPECT_TRUE(w.Check({Of(1, 100), Of(2, 100), Of(3, 200)}).empty());  // all known at start
  auto ns = w.Check({Of(5, 100), Of(1, 100), Of(4, 200), Of(6, 100)});
  EXPECT_EQ(Ids(ns, 1), (std::vector<std::uint32_t>{5, 6}));
  EXPECT_EQ(ns[0].popup_window, Of(5, 100));
  // Gone and back: not announced again.
  EXPECT_TRUE(w.Check({Of(1, 100)}).empty());
  EXPECT_TRUE(w.Check({Of(1, 100), Of(5, 100)}).empty());
}

TEST(PopupWatchTest, WatchesNothingWithoutAKnownProcess) {
  struct Case {
    std::string name;
    std::uint32_t streamed;
    std::vector<protocol::WindowInfo> atStart;
  };
  const Case cases[] = {
      {"display", 0x80000001u, {Of(1, 100)}},
      {"all_displays", 0x80000063u, {Of(1, 100)}},
      {"not_listed", 9, {Of(1, 100)}},
      {"unknown_pid", 1, {Of(1, 0), Of(2, 0)}},
  };
  for (const auto& c : cases) {
    PopupWatch w(c.streamed, c.atStart);
    EXPECT_EQ(w.pid(), 0) << c.name;
    EXPECT_TRUE(w.Check({Of(1, 100), Of(7, 100), Of(8, 0)}).empty()) << c.name;
  }
}

}  // namespace
}  // namespace corvane::desktop::testing
