#include "devicechain/builder.h"

#include "devicechain/device_id.h"
#include "devicechain/sign.h"
#include "devicechain/state.h"
#include "util/base64.h"

namespace corvane::devicechain {

Result<Signer> Signer::Generate() {
  auto ed = crypto::Ed25519Generate();
  if (!ed) return std::unexpected(ed.error());
  auto pq = crypto::MlDsa65Generate();
  if (!pq) return std::unexpected(pq.error());
  Signer s{DeviceIDForKey(crypto::ByteView(ed->publicKey)), std::move(*ed), std::move(*pq)};
  return s;
}

Result<Signer> Signer::FromSeeds(crypto::ByteView ed25519Seed, crypto::ByteView mldsaSeed) {
  auto ed = crypto::Ed25519FromSeed(ed25519Seed);
  if (!ed) return std::unexpected(ed.error());
  auto pq = crypto::MlDsa65FromSeed(mldsaSeed);
  if (!pq) return std::unexpected(pq.error());
  Signer s{DeviceIDForKey(crypto::ByteView(ed->publicKey)), std::move(*ed), std::move(*pq)};
  return s;
}

Keys Signer::Keys() const {
  return {util::Base64Encode(ed25519.publicKey), util::Base64Encode(mldsa.publicKey)};
}

Result<> SignRecord(Record& r, const Signer& signer) {
  std::string message = signatureMessage(r);
  auto ed = crypto::Ed25519Sign(signer.ed25519.privateKey.view(), crypto::AsBytes(message));
  if (!ed) return std::unexpected(ed.error());
  auto pq = crypto::MlDsa65Sign(signer.mldsa.secretKey.view(), crypto::AsBytes(message),
                                crypto::AsBytes(kChainLabel));
  if (!pq) return std::unexpected(pq.error());
  r.sig = Sig{util::Base64Encode(*ed), util::Base64Encode(*pq)};
  return {};
}

ChainBuilder::ChainBuilder(std::string accountID, std::int64_t ts)
    : account_(std::move(accountID)), ts_(ts) {}

Record ChainBuilder::Draft(std::string_view op, std::string_view signer) const {
  Record r;
  r.seq = records_.size() + 1;
  if (!records_.empty()) r.prev = Hash(records_.back());
  r.account_id = account_;
  r.op = std::string(op);
  r.signer = std::string(signer);
  r.ts = ts_;
  return r;
}

Result<Record> ChainBuilder::Append(Record r, const Signer& signer) {
  if (auto ok = SignRecord(r, signer); !ok) return std::unexpected(ok.error());
  records_.push_back(r);
  return r;
}

Result<Record> ChainBuilder::Genesis(const Signer& device, const Signer& recovery,
                                     std::string_view name, std::string_view platform) {
  Record r = Draft(kOpGenesis, device.id);
  r.device_id = device.id;
  r.device_name = std::string(name);
  r.platform = std::string(platform);
  r.device_keys = device.Keys();
  r.recovery = recovery.Keys();
  return Append(std::move(r), device);
}

Result<Record> ChainBuilder::Add(const Signer& signer, const devicechain::Keys& device,
                                 std::string_view name, std::string_view platform) {
  auto id = DeviceIDForKey(std::string_view(device.ed25519));
  if (!id) return std::unexpected(id.error());
  Record r = Draft(kOpAdd, signer.id);
  r.device_id = *id;
  r.device_name = std::string(name);
  r.platform = std::string(platform);
  r.device_keys = device;
  return Append(std::move(r), signer);
}

Result<Record> ChainBuilder::AddSelf(const Signer& device, std::string_view name,
                                     std::string_view platform) {
  return Add(device, device.Keys(), name, platform);
}

Result<Record> ChainBuilder::Remove(const Signer& signer, std::string_view deviceID) {
  Record r = Draft(kOpRemove, signer.id);
  r.device_id = std::string(deviceID);
  return Append(std::move(r), signer);
}

Result<Record> ChainBuilder::Recover(const Signer& recovery, const devicechain::Keys& newRecovery) {
  Record r = Draft(kOpRecovery, kRecoverySigner);
  r.recovery = newRecovery;
  return Append(std::move(r), recovery);
}

}  // namespace corvane::devicechain
