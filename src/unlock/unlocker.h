// Screen unlock requests: the "unlock_host" message of an admitted
// connection, the mobile page's unlock route, and the one place that asks the
// platform to unlock.
//
// Every function blocks (the platform call may take seconds): run them on
// the task pool, never on an event loop. They send nothing themselves: the caller
// answers "unlock_host_result" with the request's request_id and, when told
// to, broadcasts a "state_snapshot". No secret reaches the log.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/lock_state.h"
#include "protocol/messages.h"

namespace corvane::auth {
class Store;
}

namespace corvane::unlock {

inline constexpr std::string_view kUnlockVerifiedText = "Mac 密码校验通过，已开启自动解锁";
inline constexpr std::string_view kUnlockSavedText = "Mac 登录密码已加密保存";
inline constexpr std::string_view kUnlockStillLockedText = "解锁指令已发送，Mac 仍处于锁屏状态";
inline constexpr std::string_view kUnlockDoneText = "已点亮屏幕并成功解锁 Mac";
// A platform error containing this text means the password is wrong.
inline constexpr std::string_view kWrongPasswordMark = "密码不正确";
inline constexpr std::string_view kEscrowGoneText =
    "这台电脑上没有保存这部手机的密码了，请重新输入一次";
inline constexpr std::string_view kUnlockDecryptFailedPrefix = "解锁口令解密失败：";
// The answer of a host whose platform has no lock state at all.
inline constexpr std::string_view kNoLockStateText = "this host cannot unlock its screen";

// How long after an unlock answer the snapshot broadcast waits, so that it
// carries the lock state the unlock led to.
inline constexpr std::chrono::milliseconds kUnlockSnapshotDelay{180};

// Asks the platform to unlock (or, with verifyOnly, only to check the
// password) and reads the lock state afterwards, both under `unlockMu`, so
// that unlock attempts of all connections and HTTP requests never overlap.
// A platform error becomes success false with the error's text as message.
// A null `lock` (the platform has no lock state) answers success false,
// unlocked, with kNoLockStateText.
protocol::UnlockHostResult UnlockWithPassword(platform::LockState* lock, std::mutex& unlockMu,
                                              const std::string& password, bool verifyOnly);

struct UnlockHostAnswer {
  protocol::UnlockHostResult result;  // the "unlock_host_result" payload
  // Broadcast a "state_snapshot" to all admitted connections
  // kUnlockSnapshotDelay after sending the answer.
  bool broadcastSnapshot = false;
};

// The "unlock_host" message of the connection of device `deviceID` (empty
// when it has none): opens the phone's escrowed password when the request
// carries an escrow key, else decrypts the sealed password; unlocks; escrows
// the password when asked to keep it. Every failure is an answer; a null
// `lock` is treated as in UnlockWithPassword.
UnlockHostAnswer handleUnlockHost(auth::Store& store, platform::LockState* lock,
                                  std::mutex& unlockMu, std::string_view deviceID,
                                  const protocol::UnlockHostRequest& req);

// The unlocks of one host: every attempt of every connection and HTTP
// request goes through its one lock, so that they never overlap.
class Unlocker {
 public:
  // `lock` may be null (the platform has no lock state); both outlive this.
  Unlocker(auth::Store& store, platform::LockState* lock) : store_(store), lock_(lock) {}
  Unlocker(const Unlocker&) = delete;
  Unlocker& operator=(const Unlocker&) = delete;

  protocol::UnlockHostResult UnlockWithPassword(const std::string& password, bool verifyOnly) {
    return unlock::UnlockWithPassword(lock_, mu_, password, verifyOnly);
  }
  UnlockHostAnswer UnlockForDevice(std::string_view deviceID,
                                   const protocol::UnlockHostRequest& req) {
    return handleUnlockHost(store_, lock_, mu_, deviceID, req);
  }
  platform::LockState* lockState() const { return lock_; }

 private:
  auth::Store& store_;
  platform::LockState* const lock_;
  std::mutex mu_;
};

}  // namespace corvane::unlock
