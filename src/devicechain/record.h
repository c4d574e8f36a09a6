// The account device chain record as it travels and is stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/json_marks.h"

namespace corvane::devicechain {

struct Keys {
  std::string ed25519;
  std::string mldsa;
  bool operator==(const Keys&) const = default;
};
BOOST_DESCRIBE_STRUCT(Keys, (), (ed25519, mldsa))

struct Sig {
  std::string ed25519;
  std::string mldsa;
  bool operator==(const Sig&) const = default;
};
BOOST_DESCRIBE_STRUCT(Sig, (), (ed25519, mldsa))

struct Record {
  std::uint64_t seq = 0;
  std::string prev;
  std::string account_id;
  std::string op;
  std::string device_id;
  std::string device_name;
  std::string platform;
  std::optional<Keys> device_keys;
  std::optional<Keys> recovery;
  std::string signer;
  std::int64_t ts = 0;
  Sig sig;
  bool operator==(const Record&) const = default;
};
BOOST_DESCRIBE_STRUCT(Record, (),
                      (seq, prev, account_id, op, device_id, device_name, platform, device_keys,
                       recovery, signer, ts, sig))
CORVANE_JSON_OMIT_EMPTY(Record, "prev", "device_id", "device_name", "platform", "device_keys",
                        "recovery")

}  // namespace corvane::devicechain
