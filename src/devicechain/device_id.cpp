#include "devicechain/device_id.h"

#include <fmt/format.h>

#include "util/base64.h"

namespace corvane::devicechain {

std::string DeviceIDForKey(crypto::ByteView publicKey32) {
  auto digest = crypto::Sha256(publicKey32);
  std::string id;
  id.reserve(16);
  for (std::size_t i = 0; i < 8; ++i) id += fmt::format("{:02x}", digest[i]);
  return id;
}

Result<std::string> DeviceIDForKey(std::string_view publicKeyBase64) {
  auto key = util::Base64Decode(publicKeyBase64);
  if (!key || key->size() != 32) return Fail("devicechain: bad Ed25519 key");
  return DeviceIDForKey(crypto::ByteView(*key));
}

}  // namespace corvane::devicechain
