#include "host/admission.h"

#include <future>
#include <thread>

#include "auth/store.h"

namespace corvane::host {

namespace {
constexpr auto kDenialMemory = std::chrono::seconds(30);
}

void Admission::setApprover(PairingApprover a) {
  std::lock_guard lock(pairMu_);
  approver_ = std::move(a);
}

void Admission::setSwitches(bool accountOff, bool pairingOff, bool accountOnly) {
  std::lock_guard lock(pairMu_);
  accountOff_ = accountOff;
  pairingOff_ = pairingOff;
  accountOnly_ = accountOnly;
}

bool Admission::trustedNow(const std::string& deviceID, const std::string& publicKey) {
  bool accountOff, accountOnly;
  {
    std::lock_guard lock(pairMu_);
    accountOff = accountOff_;
    accountOnly = accountOnly_;
  }
  if (accountOnly) {
    if (accountOff) return false;
    return store_.IsAccountPeer(deviceID, publicKey) || isTailnetPeer(deviceID, publicKey);
  }
  if (accountOff) return store_.IsPairedPeer(deviceID, publicKey);
  return store_.IsTrusted(deviceID, publicKey);
}

std::pair<bool, bool> Admission::access() {
  std::lock_guard lock(pairMu_);
  return {!accountOff_, !pairingOff_ && !accountOnly_};
}

bool Admission::canAskPairing(const std::string& deviceID, std::string_view remoteHost) {
  {
    std::lock_guard lock(pairMu_);
    if (!approver_ || pairingOff_ || accountOnly_) return false;
    auto it = pairDenied_.find(deviceID);
    if (it != pairDenied_.end() && clock_.Now() - it->second < kDenialMemory) return false;
  }
  return !store_.PairingLocked(remoteHost);
}

std::pair<bool, std::string> Admission::askPairing(const std::string& deviceID,
                                                   const std::string& deviceName,
                                                   const std::string& code,
                                                   std::chrono::milliseconds timeout) {
  PairingApprover approver;
  {
    std::lock_guard lock(pairMu_);
    if (!approver_) return {false, "这台电脑现在不能确认，请改用配对码"};
    if (pairAsking_) return {false, "电脑上正在确认另一台设备，请稍后再试"};
    pairAsking_ = true;
    approver = approver_;
  }
  // The approver runs on its own thread so the time-out can end the wait.
  std::stop_source stop;
  auto answer = std::async(std::launch::async, [approver, token = stop.get_token(),
                                                req = PairingRequest{deviceID, deviceName, code}] {
    return approver(token, req);
  });
  bool timedOut = answer.wait_for(timeout) != std::future_status::ready;
  if (timedOut) stop.request_stop();
  bool yes = !timedOut && answer.get();
  {
    std::lock_guard lock(pairMu_);
    pairAsking_ = false;
    if (!yes) {
      auto now = clock_.Now();
      std::erase_if(pairDenied_, [&](auto& kv) { return now - kv.second > kDenialMemory; });
      pairDenied_[deviceID] = now;
    }
  }
  if (yes) return {true, ""};
  return {false, timedOut ? "电脑上没有人点允许，已超时" : "电脑上拒绝了这台设备"};
}

void Admission::noteTailnetPeer(const std::string& deviceID, const std::string& publicKey) {
  std::lock_guard lock(pairMu_);
  tailnetPeers_[deviceID] = publicKey;
}

bool Admission::isTailnetPeer(const std::string& deviceID, const std::string& publicKey) {
  std::lock_guard lock(pairMu_);
  auto it = tailnetPeers_.find(deviceID);
  return !publicKey.empty() && it != tailnetPeers_.end() && it->second == publicKey;
}

}  // namespace corvane::host
