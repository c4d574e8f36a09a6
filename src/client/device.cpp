/*
 * Loads a client's identity and signing key, signs handshake transcripts, and checks host keys
 * against those met before. A connection calls CheckHost before it relies on a host and
 * RememberHost once the handshake has succeeded; both take mu_, which guards knownHosts_.
 */
#include "client/device.h"

#include "auth/identity.h"
#include "client/session.h"
#include "crypto/crypto.h"
#include "protocol/json.h"
#include "securechan/transcript.h"
#include "util/atomic_file.h"

namespace corvane::client {

namespace {

constexpr const char* kKnownHostsFile = "known_hosts.json";

// Before any host has been met there is no file, and the empty map makes each host a new one.
std::map<std::string, std::string> loadKnownHosts(const std::filesystem::path& dir) {
  auto text = util::ReadFile(dir / kKnownHostsFile);
  if (!text) return {};
  auto m = protocol::FromJson<std::map<std::string, std::string>>(*text);
  return m ? *m : std::map<std::string, std::string>{};
}

}  // namespace

// Defined here because the header just forward-declares the key type, and unique_ptr needs it
// complete to delete it.
Device::~Device() = default;

Result<std::shared_ptr<Device>> Device::Load(const std::filesystem::path& configDir) {
  auto identity = LoadClientIdentity(configDir);
  if (!identity) return std::unexpected(identity.error());
  auto key = crypto::Ed25519PrivateKey::FromPrivate(identity->private_key.view());
  if (!key) return std::unexpected(key.error());
  std::shared_ptr<Device> d(new Device());
  d->configDir_ = configDir;
  d->deviceID_ = identity->device_id;
  d->deviceName_ = identity->device_name;
  d->publicKey_ = identity->PublicKeyBase64();
  d->signingKey_ = std::move(*key);
  d->knownHosts_ = loadKnownHosts(configDir);
  return d;
}

Result<std::string> Device::Sign(const securechan::Transcript& transcript) const {
  return securechan::SignTranscript(*signingKey_, transcript);
}

Result<> Device::CheckHost(const std::string& hostID, const std::string& hostPublicKey) const {
  std::lock_guard lock(mu_);
  // An unknown host passes; remembering it is left to RememberHost.
  if (auto it = knownHosts_.find(hostID); it != knownHosts_.end() && it->second != hostPublicKey) {
    return Fail("the key of host " + hostID + " changed: refusing to connect");
  }
  return {};
}

void Device::RememberHost(const std::string& hostID, const std::string& hostPublicKey) {
  std::lock_guard lock(mu_);
  if (knownHosts_.contains(hostID)) return;
  // Another process may have learned other hosts since this device loaded;
  // the file keeps the key it met first for every host.
  auto merged = loadKnownHosts(configDir_);
  // emplace never overwrites, so the file's keys come first, then the new host, then this device's
  // memory. File {A}, memory {A, B} and new host C give {A, B, C}, with A's key from the file.
  merged.emplace(hostID, hostPublicKey);
  for (const auto& [id, key] : knownHosts_) merged.emplace(id, key);
  (void)util::WriteFileAtomic(configDir_ / kKnownHostsFile, protocol::ToJson(merged));
  knownHosts_ = std::move(merged);
}

}  // namespace corvane::client
