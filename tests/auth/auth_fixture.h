// Shared pieces of the trust-store tests: a private temporary directory and
// client devices that sign challenges.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "crypto/crypto.h"
#include "devicechain/device_id.h"
#include "util/atomic_file.h"
#include "util/base64.h"

namespace corvane::auth::testing {

// The directory exists for as long as the object does, so declare it before whatever works inside
// it.
class TempDir {
 public:
  TempDir() {
    std::string name = "trust-";
    auto random = crypto::RandomBytes(8);
    // One hex digit comes from the low four bits of a byte: 0x3a gives 'a', and eight bytes give
    // eight digits.
    for (auto b : *random) name += "0123456789abcdef"[b & 15];
    path_ = std::filesystem::path(::testing::TempDir()) / name;
    // create_directory returns false for a directory that already exists, so a name clash fails
    // the test instead of sharing files.
    EXPECT_TRUE(std::filesystem::create_directory(path_)) << path_;
  }
  ~TempDir() {
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A client device with a fixed Ed25519 key.
struct Device {
  explicit Device(std::uint8_t n) {
    std::array<std::uint8_t, 32> seed{};
    // The same n gives the same key and id on every run; tests use different numbers for different
    // devices.
    seed.fill(n);
    keys = std::move(*crypto::Ed25519FromSeed(seed));
    publicKey = util::Base64Encode(keys.publicKey);
    id = devicechain::DeviceIDForKey(crypto::ByteView(keys.publicKey));
  }
  std::string sign(const std::string& nonceB64) const {
    // A nonce that does not decode is signed as empty bytes, so the caller still gets a signature,
    // but over another message.
    auto nonce = util::Base64Decode(nonceB64);
    auto sig = crypto::Ed25519Sign(keys.privateKey.view(), nonce ? *nonce : crypto::Bytes{});
    return util::Base64Encode(*sig);
  }
  crypto::Ed25519KeyPair keys;
  std::string publicKey;
  std::string id;
};

inline std::string readText(const std::filesystem::path& p) {
  auto t = util::ReadFile(p);
  return t ? *t : std::string("<unreadable>");
}

inline std::filesystem::perms modeOf(const std::filesystem::path& p) {
  return std::filesystem::status(p).permissions() & std::filesystem::perms::mask;
}

}  // namespace corvane::auth::testing
