// Escrowed unlock passwords in unlock_escrow.json, one per phone, each sealed
// with AES-256-GCM under a key that only that phone keeps. The additional
// data binds an entry to this host and that phone, so an entry copied to
// another phone's ID does not open.
#include "auth/unlock_escrow.h"

#include <array>
#include <map>

#include "auth/store.h"
#include "protocol/json.h"
#include "util/atomic_file.h"
#include "util/base64.h"

namespace corvane::auth {
namespace {

using EscrowFile = std::map<std::string, EscrowItem>;

// A missing or undecodable file reads as no entries; the next escrow then
// writes the file anew.
EscrowFile readEscrowFile(const std::filesystem::path& path) {
  auto text = util::ReadFile(path);
  if (!text) return {};
  auto items = protocol::FromJson<EscrowFile>(*text);
  return items ? std::move(*items) : EscrowFile{};
}

// The file is always an object, also once its last entry is dropped (the
// JSON writer gives an empty map as null).
Result<> writeEscrowFile(const std::filesystem::path& path, const EscrowFile& items) {
  if (items.empty()) return util::WriteFileAtomic(path, "{}");
  auto text = protocol::TryToJson(items);
  if (!text) return std::unexpected(text.error());
  return util::WriteFileAtomic(path, protocol::IndentJson(*text));
}

// A decoded key that is wiped when it goes out of scope.
struct DecodedKey {
  std::optional<std::vector<std::uint8_t>> bytes;
  ~DecodedKey() {
    if (bytes) crypto::Cleanse(bytes->data(), bytes->size());
  }
};

Error noEscrow() { return Error(std::string(kErrNoEscrowedPassword)); }

}  // namespace

crypto::Bytes Store::escrowAAD(std::string_view deviceID) const {
  crypto::Bytes aad;
  aad.reserve(kEscrowLabel.size() + identity_.device_id.size() + 1 + deviceID.size());
  auto add = [&aad](std::string_view s) { aad.insert(aad.end(), s.begin(), s.end()); };
  add(kEscrowLabel);
  add(identity_.device_id);
  add(":");
  add(deviceID);
  return aad;
}

Result<std::string> Store::EscrowUnlockPassword(std::string_view deviceID,
                                                std::string_view password) {
  if (deviceID.empty() || password.empty()) return Fail(std::string(kErrEscrowMissingInput));
  crypto::SecretBytes key(kEscrowKeyBytes);
  if (auto ok = crypto::RandomFill(key.span()); !ok) return std::unexpected(ok.error());
  std::array<std::uint8_t, kEscrowNonceBytes> nonce{};
  if (auto ok = crypto::RandomFill(nonce); !ok) return std::unexpected(ok.error());
  auto gcm = crypto::Aes256Gcm::Create(key.view());
  if (!gcm) return std::unexpected(gcm.error());
  crypto::Bytes sealed;
  if (auto ok = (*gcm)->Seal(nonce, escrowAAD(deviceID), crypto::AsBytes(password), sealed); !ok) {
    return std::unexpected(ok.error());
  }

  std::unique_lock lock(mu_);
  if (dir_.empty()) return Fail("password escrow needs a configuration directory");
  const auto path = file(kUnlockEscrowFile);
  EscrowFile items = readEscrowFile(path);
  items[std::string(deviceID)] =
      EscrowItem{util::Base64Encode(nonce), util::Base64Encode(sealed), util::UnixSeconds(now())};
  if (auto ok = writeEscrowFile(path, items); !ok) return std::unexpected(ok.error());
  return util::Base64Encode(key.view());
}

Result<SecretText> Store::OpenEscrowedPassword(std::string_view deviceID,
                                               std::string_view escrowKey) {
  DecodedKey key{util::Base64Decode(escrowKey)};
  if (!key.bytes || key.bytes->size() != kEscrowKeyBytes) return std::unexpected(noEscrow());
  EscrowItem item;
  {
    std::unique_lock lock(mu_);
    if (dir_.empty()) return std::unexpected(noEscrow());
    EscrowFile items = readEscrowFile(file(kUnlockEscrowFile));
    auto it = items.find(std::string(deviceID));
    if (it == items.end()) return std::unexpected(noEscrow());
    item = std::move(it->second);
  }
  auto nonce = util::Base64Decode(item.nonce);
  auto sealed = util::Base64Decode(item.ciphertext);
  if (!nonce || !sealed || nonce->size() != kEscrowNonceBytes) return std::unexpected(noEscrow());
  auto gcm = crypto::Aes256Gcm::Create(*key.bytes);
  if (!gcm) return std::unexpected(noEscrow());
  crypto::Bytes plain;
  plain.reserve(sealed->size());  // no reallocation leaves a copy behind
  if (!(*gcm)->Open(*nonce, escrowAAD(deviceID), *sealed, plain)) {
    return std::unexpected(noEscrow());
  }
  SecretText password(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
  crypto::Cleanse(plain.data(), plain.size());
  return password;
}

// Write errors are ignored: the entry is useless to the phone either way.
void Store::DropEscrowedPassword(std::string_view deviceID) {
  std::unique_lock lock(mu_);
  if (dir_.empty()) return;
  const auto path = file(kUnlockEscrowFile);
  EscrowFile items = readEscrowFile(path);
  if (items.erase(std::string(deviceID)) == 0) return;
  (void)writeEscrowFile(path, items);
}

}  // namespace corvane::auth
