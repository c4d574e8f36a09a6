// The approval prompt and the admission switches, with a memory trust store.
#include "host/admission.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "auth/store.h"
#include "util/base64.h"

namespace corvane::host {
namespace {

// A new Ed25519 key pair is made on every call, so separate stores hold different keys under the
// same fixed device id.
std::unique_ptr<auth::Store> MemoryStore(const util::Clock& clock) {
  auto kp = crypto::Ed25519Generate();
  auth::Identity id;
  id.device_id = "0000000000000000";
  id.device_name = "host";
  id.public_key.assign(kp->publicKey.begin(), kp->publicKey.end());
  id.private_key = std::move(kp->privateKey);
  return auth::NewMemoryStore(std::move(id), "", clock);
}

TEST(Admission, WithoutApproverNobodyIsAsked) {
  util::FakeClock clock;
  auto store = MemoryStore(clock);
  Admission adm(*store, clock);
  EXPECT_FALSE(adm.canAskPairing("dev"));
  EXPECT_EQ(adm.askPairing("dev", "phone", "1234"),
            std::make_pair(false, std::string("这台电脑现在不能确认，请改用配对码")));
  EXPECT_EQ(adm.access(), std::make_pair(true, true));
}

TEST(Admission, ApproverAnswersAndDenialsAreRememberedFor30Seconds) {
  util::FakeClock clock;
  auto store = MemoryStore(clock);
  Admission adm(*store, clock);
  std::atomic<bool> answer{true};
  std::string seenCode;
  // The callback reads answer when it is called, so setting it to false later changes the reply
  // without installing another approver.
  adm.setApprover([&](std::stop_token, const PairingRequest& r) {
    seenCode = r.Code;
    return answer.load();
  });
  EXPECT_TRUE(adm.canAskPairing("dev"));
  EXPECT_EQ(adm.askPairing("dev", "phone", "0042"), std::make_pair(true, std::string()));
  EXPECT_EQ(seenCode, "0042");

  answer = false;
  EXPECT_EQ(adm.askPairing("dev", "phone", "0042"),
            std::make_pair(false, std::string("电脑上拒绝了这台设备")));
  // The denial is remembered per device id, so "other" may still ask.
  EXPECT_FALSE(adm.canAskPairing("dev"));
  EXPECT_TRUE(adm.canAskPairing("other"));
  // 31 seconds is just past the 30 for which a denial holds.
  clock.Advance(std::chrono::seconds(31));
  EXPECT_TRUE(adm.canAskPairing("dev"));
}

TEST(Admission, TimeOutAndOnePromptAtATime) {
  util::FakeClock clock;
  auto store = MemoryStore(clock);
  Admission adm(*store, clock);
  std::promise<void> entered;
  adm.setApprover([&](std::stop_token stop, const PairingRequest&) {
    entered.set_value();
    while (!stop.stop_requested()) std::this_thread::yield();
    return true;  // too late: the prompt has timed out
  });
  // askPairing blocks until it has an answer, so the first prompt runs on its own thread, with a
  // 300 ms limit.
  auto first = std::async(std::launch::async, [&] {
    return adm.askPairing("a", "A", "1111", std::chrono::milliseconds(300));
  });
  // Waits until the first prompt is open. Without this, "b" could ask first and reach the
  // approver, whose promise can be set only once.
  entered.get_future().wait();
  EXPECT_EQ(adm.askPairing("b", "B", "2222"),
            std::make_pair(false, std::string("电脑上正在确认另一台设备，请稍后再试")));
  // The approver returns true only after the stop request, so the caller gets the time-out text
  // and not a grant.
  EXPECT_EQ(first.get(), std::make_pair(false, std::string("电脑上没有人点允许，已超时")));
}

TEST(Admission, SwitchesNarrowWhoCountsAsTrusted) {
  util::FakeClock clock;
  auto store = MemoryStore(clock);
  Admission adm(*store, clock);
  auto kp = crypto::Ed25519Generate();
  std::string pub = util::Base64Encode(kp->publicKey);
  std::string id = "peer";
  adm.noteTailnetPeer(id, pub);
  EXPECT_TRUE(adm.isTailnetPeer(id, pub));
  // The id alone is not enough: the key must match the noted one too.
  EXPECT_FALSE(adm.isTailnetPeer(id, ""));
  EXPECT_FALSE(adm.trustedNow(id, pub));  // not a paired or chain peer
  adm.setSwitches(false, false, true);    // account only: noted tailnet peers count
  EXPECT_TRUE(adm.trustedNow(id, pub));
  EXPECT_EQ(adm.access(), std::make_pair(true, false));
  adm.setSwitches(true, false, true);  // and account admission off: nobody
  // Only the first switch differs from the call above, yet the same noted peer stops counting: the
  // switches apply when trust is asked for, not when the peer is noted.
  EXPECT_FALSE(adm.trustedNow(id, pub));
}

}  // namespace
}  // namespace corvane::host
