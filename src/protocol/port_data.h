// The payload of port_data, which carries every forwarded byte in both
// directions: written and read without a JSON tree in between.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "protocol/messages.h"
#include "util/error.h"

namespace corvane::protocol {

// The same text as ToJson(PortData{streamID, bytes}), without copying the
// bytes into a record first.
std::string EncodePortData(std::string_view streamID, std::span<const std::uint8_t> bytes);

// The same result as FromJson<PortData>(payload). The compact form that
// EncodePortData writes (and every client sends) is read directly; any
// other spelling goes through the general reader.
Result<PortData> DecodePortData(std::string_view payload);

}  // namespace corvane::protocol
