#include "protocol/port_data.h"

#include "protocol/json.h"
#include "protocol/json_out.h"
#include "util/base64.h"

namespace corvane::protocol {

namespace {

constexpr std::string_view kHead = "{\"stream_id\":\"";
constexpr std::string_view kMiddle = "\",\"data\":\"";
constexpr std::string_view kTail = "\"}";

// A string the general reader takes byte for byte: printable ASCII without
// escapes (anything else is left to it).
bool plainString(std::string_view s) {
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || u < 0x20 || u >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string EncodePortData(std::string_view streamID, std::span<const std::uint8_t> bytes) {
  JsonOut out;
  out.Buffer().reserve(kHead.size() + streamID.size() + kMiddle.size() + kTail.size() +
                       (bytes.size() + 2) / 3 * 4);
  out.Raw("{\"stream_id\":");
  out.String(streamID);
  out.Raw(",\"data\":");
  out.Base64(bytes);
  out.Raw('}');
  return out.Take();
}

Result<PortData> DecodePortData(std::string_view payload) {
  if (payload.starts_with(kHead) && payload.ends_with(kTail)) {
    const std::string_view rest = payload.substr(kHead.size());
    const auto idEnd = rest.find('"');
    if (idEnd != std::string_view::npos && rest.substr(idEnd).starts_with(kMiddle)) {
      const std::string_view id = rest.substr(0, idEnd);
      const std::string_view data =
          rest.substr(idEnd + kMiddle.size(), rest.size() - idEnd - kMiddle.size() - kTail.size());
      // Base64 has no quote: a quote inside means another shape.
      if (plainString(id) && data.find('"') == std::string_view::npos) {
        if (auto bytes = util::Base64Decode(data)) {
          return PortData{std::string(id), std::move(*bytes)};
        }
      }
    }
  }
  return FromJson<PortData>(payload);
}

}  // namespace corvane::protocol
