// Admission policy of the server: who counts as trusted now, whether the
// owner may be asked to approve a device, and the approval prompt itself.
//
// This service installs no approver and turns no switch on; the switches and
// the approver are kept so that a build with an approval prompt plugs in
// here. All state is guarded by one pairing lock, never held while the
// approver runs.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "util/clock.h"

namespace corvane::auth {
class Store;
}

namespace corvane::host {

struct PairingRequest {
  std::string DeviceID;
  std::string DeviceName;
  std::string Code;  // the four-digit approval code
};

// Answers true to admit. The stop token is signalled when the prompt times out.
using PairingApprover = std::function<bool(std::stop_token, const PairingRequest&)>;

class Admission {
 public:
  Admission(auth::Store& store, const util::Clock& clock) : store_(store), clock_(clock) {}

  void setApprover(PairingApprover a);
  void setSwitches(bool accountOff, bool pairingOff, bool accountOnly);

  bool trustedNow(const std::string& deviceID, const std::string& publicKey);
  // (account admission allowed, pairing allowed)
  std::pair<bool, bool> access();
  // `remoteHost`: the connection's address, whose pairing lock-out counts.
  bool canAskPairing(const std::string& deviceID, std::string_view remoteHost = {});
  // Runs the approver; answers (admitted, text for the refusal).
  std::pair<bool, std::string> askPairing(
      const std::string& deviceID, const std::string& deviceName, const std::string& code,
      std::chrono::milliseconds timeout = std::chrono::seconds(120));
  void noteTailnetPeer(const std::string& deviceID, const std::string& publicKey);
  bool isTailnetPeer(const std::string& deviceID, const std::string& publicKey);

 private:
  auth::Store& store_;
  const util::Clock& clock_;
  std::mutex pairMu_;
  PairingApprover approver_;
  bool accountOff_ = false, pairingOff_ = false, accountOnly_ = false;
  bool pairAsking_ = false;
  std::map<std::string, util::SysTime> pairDenied_;
  std::map<std::string, std::string> tailnetPeers_;
};

}  // namespace corvane::host
