// The trust store: who this host is and whom it trusts. It owns the
// configuration directory and, in it, the device identity, the paired peers,
// the post-quantum pins and the account device chain, and it holds the
// pairing code with its lock-out.
//
// One Store exists per host server. Every member may be called from any
// thread: one reader/writer lock guards all mutable state; Identity() takes
// it shared, everything else that reads or changes state exclusively (the
// trust questions too, since they load the chain file on first use). No
// member calls out of the store while holding the lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "auth/identity.h"
#include "auth/pairing.h"
#include "auth/unlock_vault.h"
#include "devicechain/record.h"
#include "devicechain/state.h"
#include "util/clock.h"
#include "util/error.h"

namespace corvane::auth {

// File names inside the configuration directory.
inline constexpr std::string_view kIdentityFile = "identity.json";
inline constexpr std::string_view kTrustedPeersFile = "trusted_peers.json";
inline constexpr std::string_view kPQPinsFile = "pq_pins.json";
inline constexpr std::string_view kObsoletePinFile = "pairing_pin.txt";
inline constexpr std::string_view kAccountChainFile = "account_chain.json";

// The per-user default: "corvane" in the platform's configuration folder
// ($XDG_CONFIG_HOME or ~/.config; %AppData% on Windows), else ".corvane" in
// the home folder.
std::filesystem::path DefaultConfigDir();

// Makes the configuration directory ready: the folders that are missing,
// parents included, are created with owner-only access (0700). An existing
// directory is used as it is, never changed (it may sit on a read-only file
// system); wider rights than the owner's only earn a warning in the log.
Result<> PrepareConfigDir(const std::filesystem::path& dir);

// The computer's host name; empty when it cannot be read.
std::string HostName();

// The outcome of offering chain records: whether the chain grew, and the
// error of the fold or of saving the grown chain.
struct ChainExtension {
  bool grew = false;
  Result<> status;
};

struct ChainHead {
  std::uint64_t seq = 0;
  std::string head;
  bool operator==(const ChainHead&) const = default;
};

class Store;

// Opens the store in `dir` (DefaultConfigDir() when empty), creating the
// directory and a new identity when there is none. `fixedCode` is the fixed
// pairing code, empty for random codes. `clock` must outlive the store.
Result<std::unique_ptr<Store>> LoadOrCreateStore(
    const std::filesystem::path& dir, std::string_view fixedCode,
    const util::Clock& clock = util::SystemClock::Instance());

// A store without a directory: nothing is read or written. For tests of the
// store's users.
std::unique_ptr<Store> NewMemoryStore(auth::Identity identity, std::string_view fixedCode,
                                      const util::Clock& clock = util::SystemClock::Instance());

class Store {
 public:
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::filesystem::path& Dir() const { return dir_; }
  auth::Identity Identity() const;

  // ---- pairing code ----
  // Guesses are counted per remote address (IP text, as PairingAddressKey
  // reads it) and for the whole host; see PairingCode. The code is never
  // logged.
  //
  // Reserves one guess for a challenge to `remoteHost`: the code to mix into
  // its keys, or nullopt while that address or the whole host is locked out.
  std::optional<PairingAttempt> BeginPairingAttempt(std::string_view remoteHost);
  // The device was admitted with that attempt's code: the guess is given back
  // and its address starts afresh. VerifyAndAuthenticate does this itself.
  void RefundPairingAttempt(PairingAttempt& attempt);
  // How long guesses from `remoteHost` stay refused; zero when they are not.
  std::chrono::nanoseconds PairingLockoutLeft(std::string_view remoteHost);
  // Whether guesses from `remoteHost` are refused now.
  bool PairingLocked(std::string_view remoteHost = {});
  // Checks a code for a caller that admits nobody with it (the mobile
  // routes): a wrong code counts as a guess from `remoteHost`, a text
  // without a code does not.
  PairingCheck CheckPairingCode(std::string_view code, std::string_view remoteHost);
  // For a handshake that reserves no attempts: the code, empty while guesses
  // of no known address are refused, and a wrong code counted for them.
  std::string CurrentPairingCode();
  Result<> NotePairingFailure();

  // Succeeds when the device may come in: its signature of `nonce` verifies
  // and it is trusted already, or `code` is the pairing code (it is then
  // trusted from now on and the attempt is given back). A wrong code was
  // counted when `attempt` was reserved and is not counted again. Without an
  // attempt, one is reserved here for no known address.
  Result<> VerifyAndAuthenticate(std::string_view deviceID, std::string_view deviceName,
                                 std::string_view publicKey, std::string_view nonce,
                                 std::string_view signature, std::string_view code,
                                 PairingAttempt* attempt = nullptr);
  // Trusts a device admitted by other means; the error of saving the peers.
  Result<> TrustApproved(std::string_view deviceID, std::string_view deviceName,
                         std::string_view publicKey);

  // ---- trust questions; public keys are compared as base64 texts ----
  bool IsTrusted(std::string_view deviceID, std::string_view publicKey);
  bool IsPairedPeer(std::string_view deviceID, std::string_view publicKey);
  bool IsAccountPeer(std::string_view deviceID, std::string_view publicKey);
  bool IsSelf(std::string_view deviceID, std::string_view publicKey) const;
  std::optional<TrustedPeer> PairedPeer(std::string_view deviceID);

  // ---- post-quantum pins ----
  bool PQPinned(std::string_view deviceID);
  void PinPQ(std::string_view deviceID);

  // ---- account device chain ----
  ChainHead AccountChainHead();
  // True when the host has a chain and a client knows a longer one.
  bool ChainWants(std::uint64_t seq, std::string_view head);
  // Applies records that continue the current chain, all or none. A device
  // that adds itself in them, and any device it adds, is on the chain but no
  // account peer until SetAccountChain brings a chain that shows its record.
  ChainExtension ExtendAccountChain(std::span<const devicechain::Record> records);
  // Replaces the chain with a whole chain from the account service, whose
  // records are all trusted. A shorter chain that our chain continues is not
  // taken, but confirms the records it holds. Records after the first
  // unconfirmed add are only a connection's word: a chain that differs from
  // ours only there replaces ours, where any other difference is a fork.
  Result<> SetAccountChain(std::string_view accountID,
                           std::span<const devicechain::Record> records);
  void ClearAccountChain();

  // ---- screen unlock (unlock_keys.cpp, unlock_escrow.cpp, unlock_vault.cpp) ----
  // Public unlock keys in standard base64; empty when a key cannot be made.
  std::string UnlockPublicKeyBase64() const;
  std::string UnlockPQPublicKeyBase64() const;
  // Opens a password that a phone sealed to the unlock keys; an empty
  // `pqCiphertext` selects the X25519-only form.
  Result<SecretText> DecryptUnlockPassword(std::string_view ephemeralPubKey,
                                           std::string_view pqCiphertext, std::string_view nonce,
                                           std::string_view ciphertext) const;
  // Seals the password for the phone and answers the escrow key (base64).
  Result<std::string> EscrowUnlockPassword(std::string_view deviceID, std::string_view password);
  Result<SecretText> OpenEscrowedPassword(std::string_view deviceID, std::string_view escrowKey);
  void DropEscrowedPassword(std::string_view deviceID);
  // The saved unlock credentials read at open, by host ID.
  std::map<std::string, SavedUnlockVaultItem, std::less<>> SavedUnlockVault() const;

 private:
  friend Result<std::unique_ptr<Store>> LoadOrCreateStore(const std::filesystem::path&,
                                                          std::string_view, const util::Clock&);
  friend std::unique_ptr<Store> NewMemoryStore(auth::Identity, std::string_view,
                                               const util::Clock&);

  Store(std::filesystem::path dir, auth::Identity identity, std::string_view fixedCode,
        const util::Clock& clock);

  util::SysTime now() const { return clock_->Now(); }
  std::filesystem::path file(std::string_view name) const { return dir_ / name; }

  void loadTrustedPeers();
  Result<> trustLocked(std::string_view deviceID, std::string_view deviceName,
                       std::string_view publicKey);
  bool isPairedPeerLocked(std::string_view deviceID, std::string_view publicKey) const;

  void loadPQPinsLocked();

  void loadChainLocked();
  Result<> keepChainLocked(devicechain::State state, std::vector<devicechain::Record> records,
                           std::set<std::uint64_t> unconfirmed);
  Result<> saveChainLocked() const;
  bool selfActiveLocked(const devicechain::State& state) const;
  bool isChainPeerLocked(std::string_view deviceID, std::string_view publicKey);

  void loadUnlockVault();
  Result<std::unique_ptr<crypto::X25519PrivateKey>> hostUnlockPrivateKey() const;
  const Result<crypto::MlKemKeyPair>& unlockPQKey() const;
  crypto::Bytes escrowAAD(std::string_view deviceID) const;

  mutable std::shared_mutex mu_;
  const std::filesystem::path dir_;  // empty: nothing is read or written
  const auth::Identity identity_;
  const std::string publicKeyText_;                        // identity_.PublicKeyBase64()
  std::map<std::string, TrustedPeer, std::less<>> peers_;  // by device ID
  std::map<std::string, SavedUnlockVaultItem, std::less<>> unlockVault_;  // by host ID
  std::optional<std::set<std::string, std::less<>>> pqPins_;              // absent until loaded
  bool chainLoaded_ = false;
  std::optional<devicechain::State> chain_;
  std::vector<devicechain::Record> chainRecords_;
  // seq of the chain's adds that only a connection's tail vouches for.
  std::set<std::uint64_t> unconfirmedAdds_;
  mutable UnlockPQKey unlockPQ_;  // derived at first use
  PairingCode pairing_;
  const util::Clock* clock_;
};

}  // namespace corvane::auth
