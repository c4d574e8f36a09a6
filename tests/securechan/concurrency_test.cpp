// Several threads on one channel, as the connection's writers and the WebRTC
// transport use it. Meant for the ThreadSanitizer build as much as for the
// results.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "securechan/handshake_pair.h"

namespace corvane::securechan {
namespace {

constexpr int kThreads = 4;
constexpr int kPerThread = 200;

TEST(ChannelConcurrency, ParallelSealersKeepOneSequence) {
  auto p = testing::MakePair({.pq = false});
  ASSERT_TRUE(p.host && p.client);
  // Writers seal and write under their own write lock, as connections do.
  std::mutex writeMu;
  std::vector<crypto::Bytes> wire;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        std::string msg = std::to_string(t) + ":" + std::to_string(i);
        std::lock_guard lock(writeMu);
        wire.push_back(p.host->Seal(kKindText, crypto::AsBytes(msg)));
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_EQ(wire.size(), std::size_t{kThreads * kPerThread});
  for (const auto& m : wire) ASSERT_TRUE(p.client->Open(m));
}

TEST(ChannelConcurrency, ParallelDatagramsEachAcceptedOnce) {
  auto p = testing::MakePair({.pq = false});
  ASSERT_TRUE(p.host && p.client);
  std::mutex mu;
  std::vector<crypto::Bytes> sealed;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        auto d = p.client->SealDatagram(crypto::AsBytes("datagram"));
        std::lock_guard lock(mu);
        sealed.push_back(std::move(d));
      }
    });
  }
  for (auto& th : threads) th.join();

  // Every sequence number was taken once.
  std::set<crypto::Bytes> headers;
  for (const auto& d : sealed) headers.insert(crypto::Bytes(d.begin(), d.begin() + 8));
  ASSERT_EQ(headers.size(), sealed.size());

  // Two receivers race over the same datagrams: each is accepted exactly once.
  std::atomic<int> accepted{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      for (const auto& d : sealed) {
        if (p.host->OpenDatagram(d)) accepted++;
      }
    });
  }
  for (auto& th : readers) th.join();
  EXPECT_EQ(accepted.load(), kThreads * kPerThread);
}

}  // namespace
}  // namespace corvane::securechan
