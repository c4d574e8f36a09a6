// The output history and the per-subscriber output queue.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "pty/output_queue.h"
#include "pty/ring_buffer.h"

namespace corvane::pty {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

struct RingCase {
  const char* name;
  std::size_t size;
  std::vector<std::string> writes;
  std::string history;
};

TEST(RingBuffer, KeepsTheLastSizeBytesOldestFirst) {
  const std::vector<RingCase> cases = {
      {"empty", 8, {}, ""},
      {"below size", 8, {"abc", "de"}, "abcde"},
      {"exactly size", 8, {"abcd", "efgh"}, "abcdefgh"},
      {"fills then one more", 8, {"abcdefgh", "i"}, "bcdefghi"},
      {"wraps inside a write", 8, {"abcdef", "ghij"}, "cdefghij"},
      {"one write longer than size", 8, {"ab", "0123456789"}, "23456789"},
      {"wraps twice", 4, {"abc", "def", "ghi"}, "fghi"},
      {"empty write changes nothing", 4, {"ab", "", "c"}, "abc"},
  };
  for (const auto& c : cases) {
    RingBuffer r(c.size);
    std::string all;
    for (const auto& w : c.writes) {
      r.Write(bytes(w));
      all += w;
    }
    EXPECT_EQ(text(r.Snapshot()), c.history) << c.name;
    EXPECT_EQ(r.Len(), c.history.size()) << c.name;
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{3}, c.size, c.size + 5}) {
      const std::size_t k = std::min(n, c.history.size());
      EXPECT_EQ(r.Tail(n), c.history.substr(c.history.size() - k)) << c.name << " tail " << n;
    }
  }
}

TEST(RingBuffer, OneMebibyteHistory) {
  RingBuffer r;
  ASSERT_EQ(r.capacity(), std::size_t{1} << 20);
  std::vector<std::uint8_t> data((1 << 20) + 1);
  std::iota(data.begin(), data.end(), std::uint8_t{0});
  // Exactly 1 MiB comes back whole, oldest first.
  r.Write(std::span(data).first(1 << 20));
  EXPECT_EQ(r.Snapshot(), std::vector<std::uint8_t>(data.begin(), data.end() - 1));
  // One byte more drops exactly the first one.
  r.Write(std::span(data).last(1));
  const auto snap = r.Snapshot();
  ASSERT_EQ(snap.size(), std::size_t{1} << 20);
  EXPECT_EQ(snap, std::vector<std::uint8_t>(data.begin() + 1, data.end()));
}

Chunk chunk(std::string_view s) {
  return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

TEST(OutputQueue, FullQueueLosesItsOldestChunk) {
  OutputQueue q;
  for (int i = 0; i < 512; ++i) q.Offer(chunk(std::to_string(i)));
  EXPECT_EQ(q.size(), 512u);
  EXPECT_EQ(q.dropped(), 0u);
  q.Offer(chunk("new"));
  EXPECT_EQ(q.size(), 512u);
  EXPECT_EQ(q.dropped(), 1u);
  EXPECT_EQ(text(**q.TryPop()), "1");
  std::string last;
  while (auto c = q.TryPop()) last = text(**c);
  EXPECT_EQ(last, "new");
}

TEST(OutputQueue, SharesTheChunkItIsGiven) {
  OutputQueue a, b;
  const Chunk c = chunk("x");
  a.Offer(c);
  b.Offer(c);
  EXPECT_EQ(a.TryPop()->get(), c.get());
  EXPECT_EQ(b.TryPop()->get(), c.get());
}

TEST(OutputQueue, CloseKeepsWhatIsQueuedAndRefusesMore) {
  OutputQueue q;
  q.Offer(chunk("a"));
  q.Close();
  EXPECT_FALSE(q.Offer(chunk("b")));
  EXPECT_TRUE(q.closed());
  EXPECT_EQ(text(**q.Pop(std::chrono::seconds(5))), "a");
  // Closed and empty: Pop answers at once instead of waiting out its time.
  EXPECT_FALSE(q.Pop(std::chrono::hours(1)).has_value());
}

TEST(OutputQueue, WakesTheConsumerOnlyWhenItMayBeIdle) {
  OutputQueue q;
  int wakes = 0;
  // Offered before a wake-up is set: setting it wakes at once.
  EXPECT_TRUE(q.Offer(chunk("a")));
  q.SetNotify([&] { ++wakes; });
  EXPECT_EQ(wakes, 1);
  // Not empty: the consumer is still draining.
  EXPECT_FALSE(q.Offer(chunk("b")));
  while (q.TryPop()) {
  }
  EXPECT_TRUE(q.Offer(chunk("c")));
  q.Notify();
  EXPECT_EQ(wakes, 2);
  q.Close();
  EXPECT_EQ(wakes, 3);
  q.Close();
  EXPECT_EQ(wakes, 3);
}

}  // namespace
}  // namespace corvane::pty
