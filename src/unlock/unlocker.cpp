#include "unlock/unlocker.h"

#include "auth/store.h"

namespace corvane::unlock {

protocol::UnlockHostResult UnlockWithPassword(platform::LockState* lock, std::mutex& unlockMu,
                                              const std::string& password, bool verifyOnly) {
  protocol::UnlockHostResult r;
  if (!lock) {
    r.message = std::string(kNoLockStateText);
    return r;
  }
  std::lock_guard held(unlockMu);
  auto verified = lock->UnlockScreen(password, verifyOnly);
  const bool locked = lock->LockStatus().ScreenLocked;
  r.screen_locked = locked;
  if (!verified) {
    r.message = verified.error().text;
    return r;
  }
  r.success = verifyOnly || !locked;
  r.verified = *verified;
  if (verifyOnly) {
    r.message = std::string(*verified ? kUnlockVerifiedText : kUnlockSavedText);
  } else {
    r.message = std::string(locked ? kUnlockStillLockedText : kUnlockDoneText);
  }
  return r;
}

namespace {

UnlockHostAnswer refused(platform::LockState* lock, std::string message, bool escrowGone) {
  UnlockHostAnswer a;
  a.result.screen_locked = lock && lock->LockStatus().ScreenLocked;
  a.result.message = std::move(message);
  a.result.escrow_gone = escrowGone;
  return a;
}

UnlockHostAnswer unlockWithEscrow(auth::Store& store, platform::LockState* lock,
                                  std::mutex& unlockMu, std::string_view deviceID,
                                  const protocol::UnlockHostRequest& req) {
  auto password = store.OpenEscrowedPassword(deviceID, req.escrow_key);
  if (!password) return refused(lock, std::string(kEscrowGoneText), true);
  UnlockHostAnswer a{UnlockWithPassword(lock, unlockMu, password->str(), req.verify_only),
                     !req.verify_only};
  // The escrowed password no longer works: the phone must ask for it again.
  if (a.result.message.find(kWrongPasswordMark) != std::string::npos) {
    store.DropEscrowedPassword(deviceID);
    a.result.escrow_gone = true;
  }
  return a;
}

}  // namespace

UnlockHostAnswer handleUnlockHost(auth::Store& store, platform::LockState* lock,
                                  std::mutex& unlockMu, std::string_view deviceID,
                                  const protocol::UnlockHostRequest& req) {
  if (!req.escrow_key.empty()) return unlockWithEscrow(store, lock, unlockMu, deviceID, req);

  auto password = store.DecryptUnlockPassword(req.ephemeral_pub_key, req.pq_ciphertext, req.nonce,
                                              req.ciphertext);
  if (!password) {
    return refused(lock, std::string(kUnlockDecryptFailedPrefix) + password.error().text, false);
  }
  UnlockHostAnswer a{UnlockWithPassword(lock, unlockMu, password->str(), req.verify_only),
                     !req.verify_only};
  if (req.keep && !deviceID.empty() && (a.result.success || a.result.verified)) {
    // An escrow error only means the phone gets no key this time.
    if (auto key = store.EscrowUnlockPassword(deviceID, password->str())) {
      a.result.escrow_key = std::move(*key);
    }
  }
  return a;
}

}  // namespace corvane::unlock
