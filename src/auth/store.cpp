#include "auth/store.h"

#include <mutex>
#include <system_error>

#include "auth/verify.h"
#include "devicechain/device_id.h"
#include "protocol/json.h"
#include "util/atomic_file.h"
#include "util/base64.h"

namespace corvane::auth {
namespace fs = std::filesystem;

namespace {

inline constexpr std::string_view kDefaultDeviceName = "corvane-device";

// identity.json as stored. The private key passes through here on its way to
// and from disk; every copy is wiped afterwards.
struct IdentityFile {
  std::string device_id;
  std::string device_name;
  protocol::Bytes public_key;
  protocol::Bytes private_key;
  ~IdentityFile() { crypto::Cleanse(private_key.data(), private_key.size()); }
};
BOOST_DESCRIBE_STRUCT(IdentityFile, (), (device_id, device_name, public_key, private_key))

void wipe(std::string& s) { crypto::Cleanse(s.data(), s.size()); }

Result<Identity> createIdentity(const fs::path& path) {
  auto keys = crypto::Ed25519Generate();
  if (!keys) return std::unexpected(keys.error());
  Identity id;
  id.public_key.assign(keys->publicKey.begin(), keys->publicKey.end());
  id.private_key = std::move(keys->privateKey);
  id.device_id = devicechain::DeviceIDForKey(crypto::ByteView(id.public_key));
  id.device_name = HostName();
  if (id.device_name.empty()) id.device_name = kDefaultDeviceName;

  IdentityFile f{
      id.device_id, id.device_name, id.public_key,
      protocol::Bytes(id.private_key.data(), id.private_key.data() + id.private_key.size())};
  auto text = protocol::TryToJson(f);
  if (!text) return std::unexpected(text.error());
  std::string indented = protocol::IndentJson(*text);
  wipe(*text);
  auto written = util::WriteFileAtomic(path, indented);
  wipe(indented);
  if (!written) return std::unexpected(written.error());
  return id;
}

// A missing file means a new identity. Any other read error fails the open
// instead, so that a passing fault never replaces the host's identity.
Result<Identity> loadOrCreateIdentity(const fs::path& path) {
  std::error_code ec;
  if (fs::status(path, ec).type() == fs::file_type::not_found) return createIdentity(path);
  auto text = util::ReadFile(path);
  if (!text) return std::unexpected(text.error());
  auto f = protocol::FromJson<IdentityFile>(*text);
  wipe(*text);
  if (!f) return Fail("corrupt identity.json: " + f.error().text);
  Identity id;
  id.device_id = std::move(f->device_id);
  id.device_name = std::move(f->device_name);
  id.public_key = std::move(f->public_key);
  id.private_key = crypto::SecretBytes(crypto::ByteView(f->private_key));
  return id;
}

}  // namespace

std::string Identity::PublicKeyBase64() const { return util::Base64Encode(public_key); }

Result<std::unique_ptr<Store>> LoadOrCreateStore(const fs::path& dirArg, std::string_view fixedCode,
                                                 const util::Clock& clock) {
  fs::path dir = dirArg.empty() ? DefaultConfigDir() : dirArg;
  if (auto ok = PrepareConfigDir(dir); !ok) return std::unexpected(ok.error());
  auto identity = loadOrCreateIdentity(dir / kIdentityFile);
  if (!identity) return std::unexpected(identity.error());
  std::unique_ptr<Store> s(new Store(dir, std::move(*identity), fixedCode, clock));
  std::error_code ec;
  fs::remove(dir / kObsoletePinFile, ec);
  s->loadTrustedPeers();
  s->loadUnlockVault();
  return s;
}

std::unique_ptr<Store> NewMemoryStore(auth::Identity identity, std::string_view fixedCode,
                                      const util::Clock& clock) {
  return std::unique_ptr<Store>(new Store({}, std::move(identity), fixedCode, clock));
}

Store::Store(fs::path dir, auth::Identity identity, std::string_view fixedCode,
             const util::Clock& clock)
    : dir_(std::move(dir)),
      identity_(std::move(identity)),
      publicKeyText_(identity_.PublicKeyBase64()),
      pairing_(fixedCode, clock.Now()),
      clock_(&clock) {}

Identity Store::Identity() const {
  std::shared_lock lock(mu_);
  return identity_;
}

void Store::loadTrustedPeers() {
  if (dir_.empty()) return;
  auto text = util::ReadFile(file(kTrustedPeersFile));
  if (!text) return;
  auto peers = protocol::FromJson<std::vector<TrustedPeer>>(*text);
  if (!peers) return;
  std::unique_lock lock(mu_);
  for (auto& p : *peers) peers_[p.device_id] = std::move(p);
}

// ---- pairing code ----

std::optional<PairingAttempt> Store::BeginPairingAttempt(std::string_view remoteHost) {
  std::unique_lock lock(mu_);
  return pairing_.BeginLocked(remoteHost, now());
}

void Store::RefundPairingAttempt(PairingAttempt& attempt) {
  std::unique_lock lock(mu_);
  pairing_.RefundLocked(attempt);
}

std::chrono::nanoseconds Store::PairingLockoutLeft(std::string_view remoteHost) {
  std::unique_lock lock(mu_);
  return pairing_.LockoutLeft(remoteHost, now());
}

bool Store::PairingLocked(std::string_view remoteHost) {
  std::unique_lock lock(mu_);
  return pairing_.LockedAt(remoteHost, now());
}

PairingCheck Store::CheckPairingCode(std::string_view code, std::string_view remoteHost) {
  std::unique_lock lock(mu_);
  return pairing_.CheckLocked(remoteHost, code, now());
}

std::string Store::CurrentPairingCode() {
  std::unique_lock lock(mu_);
  if (pairing_.LockedAt({}, now())) return {};
  return pairing_.CurrentLocked(now());
}

Result<> Store::NotePairingFailure() {
  std::unique_lock lock(mu_);
  return pairing_.NoteFailureLocked({}, now());
}

Result<> Store::VerifyAndAuthenticate(std::string_view deviceID, std::string_view deviceName,
                                      std::string_view publicKey, std::string_view nonce,
                                      std::string_view signature, std::string_view code,
                                      PairingAttempt* attempt) {
  if (auto ok = VerifyDeviceSignature(deviceID, publicKey, nonce, signature); !ok) return ok;
  if (IsTrusted(deviceID, publicKey)) return {};
  std::unique_lock lock(mu_);
  std::optional<PairingAttempt> own = attempt ? std::nullopt : pairing_.BeginLocked({}, now());
  if (!attempt) {
    if (!own) return Fail(std::string(kErrPairingLocked));
    attempt = &*own;
  }
  if (auto ok = pairing_.AdmitLocked(*attempt, code, now()); !ok) return ok;
  return trustLocked(deviceID, deviceName, publicKey);
}

Result<> Store::TrustApproved(std::string_view deviceID, std::string_view deviceName,
                              std::string_view publicKey) {
  std::unique_lock lock(mu_);
  return trustLocked(deviceID, deviceName, publicKey);
}

// The peer stays trusted in memory when the file cannot be written.
Result<> Store::trustLocked(std::string_view deviceID, std::string_view deviceName,
                            std::string_view publicKey) {
  std::string id(deviceID);
  peers_[id] =
      TrustedPeer{id, std::string(deviceName), std::string(publicKey), util::UnixSeconds(now())};
  if (dir_.empty()) return {};
  std::vector<TrustedPeer> all;
  all.reserve(peers_.size());
  for (const auto& [_, p] : peers_) all.push_back(p);
  auto text = protocol::TryToJson(all);
  if (!text) return std::unexpected(text.error());
  return util::WriteFileAtomic(file(kTrustedPeersFile), protocol::IndentJson(*text));
}

// ---- trust questions ----

bool Store::isPairedPeerLocked(std::string_view deviceID, std::string_view publicKey) const {
  auto it = peers_.find(deviceID);
  return it != peers_.end() && it->second.public_key == publicKey;
}

bool Store::IsTrusted(std::string_view deviceID, std::string_view publicKey) {
  std::unique_lock lock(mu_);
  return isChainPeerLocked(deviceID, publicKey) || isPairedPeerLocked(deviceID, publicKey);
}

bool Store::IsPairedPeer(std::string_view deviceID, std::string_view publicKey) {
  std::unique_lock lock(mu_);
  return isPairedPeerLocked(deviceID, publicKey);
}

bool Store::IsAccountPeer(std::string_view deviceID, std::string_view publicKey) {
  std::unique_lock lock(mu_);
  return isChainPeerLocked(deviceID, publicKey);
}

// The identity never changes after open, so this needs no lock.
bool Store::IsSelf(std::string_view deviceID, std::string_view publicKey) const {
  return deviceID == identity_.device_id || publicKey == publicKeyText_;
}

std::optional<TrustedPeer> Store::PairedPeer(std::string_view deviceID) {
  std::unique_lock lock(mu_);
  auto it = peers_.find(deviceID);
  if (it == peers_.end()) return std::nullopt;
  return it->second;
}

}  // namespace corvane::auth
