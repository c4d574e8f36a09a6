// A client device held in memory across connections: its identity, with the
// signing key parsed once, and the host keys it has met (trust on first
// use). Loaded once from a configuration directory; the known hosts go back
// to disk only when a new host is learned.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "util/error.h"

namespace corvane::crypto {
class Ed25519PrivateKey;
}
namespace corvane::securechan {
struct Transcript;
}

namespace corvane::client {

// Safe to share between threads and sessions: the identity never changes and
// the known hosts are kept under a lock.
class Device {
 public:
  // The identity in `configDir` (created on first use) and the known hosts
  // saved there.
  static Result<std::shared_ptr<Device>> Load(const std::filesystem::path& configDir);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const std::filesystem::path& configDir() const { return configDir_; }
  const std::string& deviceID() const { return deviceID_; }
  const std::string& deviceName() const { return deviceName_; }
  // Standard base64 of the Ed25519 public key, as the hello carries it.
  const std::string& publicKeyBase64() const { return publicKey_; }

  // The "hello_auth" signature of the transcript.
  Result<std::string> Sign(const securechan::Transcript& transcript) const;

  // Fails when `hostID` is known with another key than `hostPublicKey`.
  Result<> CheckHost(const std::string& hostID, const std::string& hostPublicKey) const;
  // Remembers a host first met now and saves the known hosts (merged with
  // what another device on the same directory may have saved meanwhile).
  // A host already known is left as it is, without a write.
  void RememberHost(const std::string& hostID, const std::string& hostPublicKey);

 private:
  Device() = default;
  std::filesystem::path configDir_;
  std::string deviceID_;
  std::string deviceName_;
  std::string publicKey_;
  std::unique_ptr<crypto::Ed25519PrivateKey> signingKey_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> knownHosts_;
};

}  // namespace corvane::client
