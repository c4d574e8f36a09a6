// UnlockWithPassword and the "unlock_host" message against the fake lock state
// and a trust store in a temporary directory; the phone's side is built from
// the wire rules (tests/auth/unlock_client.h).
#include "unlock/unlocker.h"

#include <gtest/gtest.h>

#include <thread>

#include "auth/auth_fixture.h"
#include "auth/store.h"
#include "auth/unlock_client.h"
#include "auth/unlock_escrow.h"
#include "platform/fake_lock_state.h"

namespace corvane::unlock {
namespace {

using auth::testing::PhoneSeal;
using auth::testing::SealUnlockPassword;
using corvane::testing::FakeLockState;
using corvane::testing::FakeOp;
using Unlock = FakeLockState::Unlock;

constexpr std::string_view kWindowsRefusal = "Windows 主机暂不支持远程解锁屏幕";

TEST(UnlockWithPassword, AnswersEachOutcome) {
  struct Case {
    std::string name;
    bool verifyOnly;
    bool platformAnswer;        // what UnlockScreen answers (the fake unlocks on true)
    std::string platformError;  // non-empty: UnlockScreen fails with it
    protocol::UnlockHostResult want;
  };
  const Case cases[] = {
      {.name = "verify, confirmed",
       .verifyOnly = true,
       .platformAnswer = true,
       .want = {.success = true, .verified = true, .message = std::string(kUnlockVerifiedText)}},
      {.name = "verify, not confirmed",
       .verifyOnly = true,
       .platformAnswer = false,
       .want = {.success = true, .screen_locked = true, .message = std::string(kUnlockSavedText)}},
      {.name = "unlock, unlocked",
       .verifyOnly = false,
       .platformAnswer = true,
       .want = {.success = true, .verified = true, .message = std::string(kUnlockDoneText)}},
      {.name = "unlock, still locked",
       .verifyOnly = false,
       .platformAnswer = false,
       .want = {.screen_locked = true, .message = std::string(kUnlockStillLockedText)}},
      {.name = "platform refuses",
       .verifyOnly = false,
       .platformAnswer = true,
       .platformError = std::string(kWindowsRefusal),
       .want = {.screen_locked = true, .message = std::string(kWindowsRefusal)}},
      {.name = "platform refuses a check",
       .verifyOnly = true,
       .platformAnswer = true,
       .platformError = "登录密码不正确",
       .want = {.screen_locked = true, .message = "登录密码不正确"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto failures = std::make_shared<testing::FakeFailures>();
    FakeLockState plat(failures);
    plat.SetLockStatus({.CanUnlock = true, .ScreenLocked = true, .LoginUser = "ann"});
    plat.SetUnlockResult(c.platformAnswer);
    if (!c.platformError.empty()) failures->Fail(FakeOp::kUnlockScreen, c.platformError);
    std::mutex mu;
    EXPECT_EQ(UnlockWithPassword(&plat, mu, "pw", c.verifyOnly), c.want);
    EXPECT_EQ(plat.Unlocks(), (std::vector<Unlock>{{"pw", c.verifyOnly}}));
  }
}

// Forwards to the fake and records, during UnlockScreen, whether another
// thread could take the unlock lock.
class LockProbe final : public platform::LockState {
 public:
  LockProbe(FakeLockState& f, std::mutex& mu) : f_(f), mu_(mu) {}
  bool lockFreeDuringUnlock = true;

  Result<bool> UnlockScreen(const std::string& password, bool flag) override {
    std::thread([this] {
      if (mu_.try_lock()) {
        mu_.unlock();
      } else {
        lockFreeDuringUnlock = false;
      }
    }).join();
    return f_.UnlockScreen(password, flag);
  }
  platform::ScreenLockStatus LockStatus() override { return f_.LockStatus(); }

 private:
  FakeLockState& f_;
  std::mutex& mu_;
};

TEST(UnlockWithPassword, HoldsTheUnlockLockAroundThePlatformCall) {
  FakeLockState fake;
  std::mutex mu;
  LockProbe probe(fake, mu);
  UnlockWithPassword(&probe, mu, "pw", false);
  EXPECT_FALSE(probe.lockFreeDuringUnlock);
  EXPECT_TRUE(mu.try_lock());  // and releases it afterwards
  mu.unlock();
}

TEST(UnlockWithPassword, AHostWithoutLockStateCannotUnlock) {
  std::mutex mu;
  for (bool verifyOnly : {false, true}) {
    SCOPED_TRACE(verifyOnly ? "verify" : "unlock");
    EXPECT_EQ(UnlockWithPassword(nullptr, mu, "pw", verifyOnly),
              (protocol::UnlockHostResult{.message = std::string(kNoLockStateText)}));
  }
}

class UnlockHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = auth::LoadOrCreateStore(dir_.path(), "");
    ASSERT_TRUE(s) << s.error().text;
    store_ = std::move(*s);
    plat_.SetLockStatus({.CanUnlock = true, .ScreenLocked = true, .LoginUser = "ann"});
  }
  protocol::UnlockHostRequest sealed(std::string_view password, PhoneSeal how = {}) {
    return SealUnlockPassword(store_->UnlockPublicKeyBase64(), store_->UnlockPQPublicKeyBase64(),
                              password, how);
  }
  UnlockHostAnswer handle(const protocol::UnlockHostRequest& req,
                          std::string_view device = "phone-a") {
    return handleUnlockHost(*store_, &plat_, mu_, device, req);
  }
  protocol::UnlockHostRequest escrowRequest(std::string key, bool verifyOnly = false) {
    protocol::UnlockHostRequest req;
    req.escrow_key = std::move(key);
    req.verify_only = verifyOnly;
    return req;
  }
  void relock() { plat_.SetLockStatus({.CanUnlock = true, .ScreenLocked = true}); }

  auth::testing::TempDir dir_;
  std::unique_ptr<auth::Store> store_;
  std::shared_ptr<testing::FakeFailures> failures_ = std::make_shared<testing::FakeFailures>();
  FakeLockState plat_{failures_};
  std::mutex mu_;
};

TEST_F(UnlockHostTest, UnlocksWithEitherFormAndAsksForASnapshot) {
  for (bool hybrid : {false, true}) {
    SCOPED_TRACE(hybrid ? "form 2" : "form 1");
    relock();
    auto a = handle(sealed("hunter2", {.hybrid = hybrid}));
    EXPECT_EQ(a.result,
              (protocol::UnlockHostResult{
                  .success = true, .verified = true, .message = std::string(kUnlockDoneText)}));
    EXPECT_TRUE(a.broadcastSnapshot);
    EXPECT_EQ(plat_.Unlocks().back(), (Unlock{"hunter2", false}));
  }
}

TEST_F(UnlockHostTest, KeepEscrowsThePasswordForLaterUnlocks) {
  auto req = sealed("hunter2");
  req.keep = true;
  auto first = handle(req);
  ASSERT_TRUE(first.result.success);
  ASSERT_FALSE(first.result.escrow_key.empty());

  relock();
  auto again = handle(escrowRequest(first.result.escrow_key, true), "phone-a");
  EXPECT_TRUE(again.result.success);
  EXPECT_FALSE(again.result.escrow_gone);
  EXPECT_FALSE(again.broadcastSnapshot);  // verify only
  EXPECT_EQ(plat_.Unlocks().back(), (Unlock{"hunter2", true}));
}

TEST_F(UnlockHostTest, AWrongEscrowedPasswordIsDroppedAndThePhoneTold) {
  auto req = sealed("old password");
  req.keep = true;
  const std::string key = handle(req).result.escrow_key;
  ASSERT_FALSE(key.empty());

  relock();
  failures_->Fail(FakeOp::kUnlockScreen, "登录密码不正确，请重试");
  auto a = handle(escrowRequest(key));
  EXPECT_FALSE(a.result.success);
  EXPECT_TRUE(a.result.escrow_gone);
  EXPECT_EQ(a.result.message, "登录密码不正确，请重试");
  EXPECT_TRUE(a.broadcastSnapshot);
  EXPECT_FALSE(store_->OpenEscrowedPassword("phone-a", key));

  // Another platform error keeps the escrow.
  auto req2 = sealed("new password");
  req2.keep = true;
  failures_->Succeed(FakeOp::kUnlockScreen);
  const std::string key2 = handle(req2).result.escrow_key;
  failures_->Fail(FakeOp::kUnlockScreen, "screen busy");
  EXPECT_FALSE(handle(escrowRequest(key2)).result.escrow_gone);
  EXPECT_TRUE(store_->OpenEscrowedPassword("phone-a", key2));
}

TEST_F(UnlockHostTest, AnUnusableEscrowKeyTellsThePhoneToForgetIt) {
  auto req = sealed("hunter2");
  req.keep = true;
  const std::string key = handle(req).result.escrow_key;
  ASSERT_FALSE(key.empty());
  relock();
  const std::size_t unlocksBefore = plat_.Unlocks().size();
  struct Case {
    std::string name;
    std::string key;
    std::string device;
  };
  const Case cases[] = {
      {"key of 31 bytes", util::Base64Encode(std::vector<std::uint8_t>(31, 9)), "phone-a"},
      {"unknown phone", key, "phone-z"},
      {"no device", key, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = handle(escrowRequest(c.key), c.device);
    EXPECT_EQ(a.result, (protocol::UnlockHostResult{.screen_locked = true,
                                                    .message = std::string(kEscrowGoneText),
                                                    .escrow_gone = true}));
    EXPECT_FALSE(a.broadcastSnapshot);
  }
  EXPECT_EQ(plat_.Unlocks().size(), unlocksBefore);
}

TEST_F(UnlockHostTest, ADecryptionFailureIsAnAnswer) {
  auto req = sealed("hunter2");
  req.ephemeral_pub_key = "!!";
  auto a = handle(req);
  EXPECT_EQ(a.result,
            (protocol::UnlockHostResult{.screen_locked = true,
                                        .message = std::string(kUnlockDecryptFailedPrefix) +
                                                   "invalid ephemeral public key"}));
  EXPECT_FALSE(a.broadcastSnapshot);
  EXPECT_TRUE(plat_.Unlocks().empty());
}

TEST_F(UnlockHostTest, KeepEscrowsOnlyAfterASuccessOrAConfirmedPassword) {
  struct Case {
    std::string name;
    bool verifyOnly;
    bool platformAnswer;
    std::string platformError;
    std::string device;
    bool escrowed;
  };
  const Case cases[] = {
      {.name = "failed unlock",
       .verifyOnly = false,
       .platformAnswer = true,
       .platformError = std::string(kWindowsRefusal),
       .device = "phone-a",
       .escrowed = false},
      {.name = "still locked",
       .verifyOnly = false,
       .platformAnswer = false,
       .device = "phone-a",
       .escrowed = false},
      {.name = "no device", .verifyOnly = false, .platformAnswer = true, .escrowed = false},
      {.name = "unconfirmed check",
       .verifyOnly = true,
       .platformAnswer = false,
       .device = "phone-a",
       .escrowed = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_.path() / auth::kUnlockEscrowFile);
    relock();
    plat_.SetUnlockResult(c.platformAnswer);
    if (c.platformError.empty()) {
      failures_->Succeed(FakeOp::kUnlockScreen);
    } else {
      failures_->Fail(FakeOp::kUnlockScreen, c.platformError);
    }
    auto req = sealed("hunter2");
    req.keep = true;
    req.verify_only = c.verifyOnly;
    auto a = handle(req, c.device);
    EXPECT_EQ(!a.result.escrow_key.empty(), c.escrowed);
    EXPECT_EQ(std::filesystem::exists(dir_.path() / auth::kUnlockEscrowFile), c.escrowed);
  }
}

TEST_F(UnlockHostTest, APlatformThatCannotUnlockStillAsksForASnapshot) {
  failures_->Fail(FakeOp::kUnlockScreen, std::string(kWindowsRefusal));
  auto unlock = handle(sealed("pw"));
  EXPECT_EQ(unlock.result, (protocol::UnlockHostResult{.screen_locked = true,
                                                       .message = std::string(kWindowsRefusal)}));
  EXPECT_TRUE(unlock.broadcastSnapshot);
  auto check = sealed("pw");
  check.verify_only = true;
  EXPECT_FALSE(handle(check).broadcastSnapshot);
}

}  // namespace
}  // namespace corvane::unlock
