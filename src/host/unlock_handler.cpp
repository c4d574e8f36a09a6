#include "host/unlock_handler.h"

#include "auth/store.h"

namespace corvane::host {

protocol::UnlockHostResult UnlockWithPassword(platform::Provider& plat, std::mutex& unlockMu,
                                              const std::string& password, bool verifyOnly) {
  std::lock_guard lock(unlockMu);
  auto verified = plat.UnlockScreen(password, verifyOnly);
  const bool locked = plat.LockStatus().ScreenLocked;
  protocol::UnlockHostResult r;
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

UnlockHostAnswer refused(platform::Provider& plat, std::string message, bool escrowGone) {
  UnlockHostAnswer a;
  a.result.screen_locked = plat.LockStatus().ScreenLocked;
  a.result.message = std::move(message);
  a.result.escrow_gone = escrowGone;
  return a;
}

UnlockHostAnswer unlockWithEscrow(auth::Store& store, platform::Provider& plat,
                                  std::mutex& unlockMu, std::string_view deviceID,
                                  const protocol::UnlockHostRequest& req) {
  auto password = store.OpenEscrowedPassword(deviceID, req.escrow_key);
  if (!password) return refused(plat, std::string(kEscrowGoneText), true);
  UnlockHostAnswer a{UnlockWithPassword(plat, unlockMu, password->str(), req.verify_only),
                     !req.verify_only};
  // The escrowed password no longer works: the phone must ask for it again.
  if (a.result.message.find(kWrongPasswordMark) != std::string::npos) {
    store.DropEscrowedPassword(deviceID);
    a.result.escrow_gone = true;
  }
  return a;
}

}  // namespace

UnlockHostAnswer handleUnlockHost(auth::Store& store, platform::Provider& plat,
                                  std::mutex& unlockMu, std::string_view deviceID,
                                  const protocol::UnlockHostRequest& req) {
  if (!req.escrow_key.empty()) return unlockWithEscrow(store, plat, unlockMu, deviceID, req);

  auto password = store.DecryptUnlockPassword(req.ephemeral_pub_key, req.pq_ciphertext, req.nonce,
                                              req.ciphertext);
  if (!password) {
    return refused(plat, std::string(kUnlockDecryptFailedPrefix) + password.error().text, false);
  }
  UnlockHostAnswer a{UnlockWithPassword(plat, unlockMu, password->str(), req.verify_only),
                     !req.verify_only};
  if (req.keep && !deviceID.empty() && (a.result.success || a.result.verified)) {
    // An escrow error only means the phone gets no key this time.
    if (auto key = store.EscrowUnlockPassword(deviceID, password->str())) {
      a.result.escrow_key = std::move(*key);
    }
  }
  return a;
}

}  // namespace corvane::host
