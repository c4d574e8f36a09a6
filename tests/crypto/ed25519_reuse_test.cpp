// Ed25519Sign keeps the key it parsed last on each thread; a different key, or the same
// seed beside a wrong public half, must never be served from it.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "crypto/crypto.h"

namespace corvane::crypto {
namespace {

ByteView text(const std::string& s) { return AsBytes(s); }

TEST(Ed25519Reuse, AlternatingKeysEachSignWithTheirOwn) {
  auto a = Ed25519Generate();
  auto b = Ed25519Generate();
  ASSERT_TRUE(a && b);
  const std::string msg = "transcript hash";
  for (int round = 0; round < 3; ++round) {
    for (const auto* pair : {&*a, &*b}) {
      auto sig = Ed25519Sign(pair->privateKey.view(), text(msg));
      ASSERT_TRUE(sig);
      EXPECT_TRUE(Ed25519Verify(pair->publicKey, text(msg), *sig));
      const auto& other = pair == &*a ? b->publicKey : a->publicKey;
      EXPECT_FALSE(Ed25519Verify(other, text(msg), *sig));
    }
  }
  // The 32-byte seed form is the same key as its 64-byte form.
  auto seedSig = Ed25519Sign(a->privateKey.view().first(32), text(msg));
  ASSERT_TRUE(seedSig);
  EXPECT_TRUE(Ed25519Verify(a->publicKey, text(msg), *seedSig));
}

TEST(Ed25519Reuse, ForgedPublicHalfRefusedRightAfterTheGoodKey) {
  auto a = Ed25519Generate();
  ASSERT_TRUE(a);
  const std::string msg = "m";
  ASSERT_TRUE(Ed25519Sign(a->privateKey.view(), text(msg)));
  SecretBytes mixed = a->privateKey;
  mixed.data()[63] ^= 0x80;
  auto bad = Ed25519Sign(mixed.view(), text(msg));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "ed25519: private key does not match its public key");
  // ...and the good key still signs afterwards.
  auto good = Ed25519Sign(a->privateKey.view(), text(msg));
  ASSERT_TRUE(good);
  EXPECT_TRUE(Ed25519Verify(a->publicKey, text(msg), *good));
}

TEST(Ed25519Reuse, ThreadsSigningWithDifferentKeysGetTheirOwnSignatures) {
  constexpr int kThreads = 4;
  std::vector<Ed25519KeyPair> keys;
  for (int i = 0; i < kThreads; ++i) {
    auto k = Ed25519Generate();
    ASSERT_TRUE(k);
    keys.push_back(std::move(*k));
  }
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string msg = "thread " + std::to_string(t);
      for (int i = 0; i < 50; ++i) {
        auto sig = Ed25519Sign(keys[t].privateKey.view(), text(msg));
        if (!sig || !Ed25519Verify(keys[t].publicKey, text(msg), *sig)) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace corvane::crypto
