// The envelope of every control message, and small protocol helpers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/error_codes.h"
#include "protocol/json.h"
#include "protocol/message_types.h"
#include "protocol/records.h"

namespace corvane::protocol {

// One control message. request_id and payload are left out when empty; the
// payload stays undecoded until the handler of the type reads it.
struct Envelope {
  std::string type;
  std::string request_id;
  RawJson payload;
  bool operator==(const Envelope&) const = default;
};
BOOST_DESCRIBE_STRUCT(Envelope, (), (type, request_id, payload))
CORVANE_JSON_OMIT_EMPTY(Envelope, "request_id", "payload")

// An envelope without payload.
inline Envelope NewEnvelope(std::string_view type, std::string_view requestId) {
  return Envelope{std::string(type), std::string(requestId), {}};
}

// An envelope carrying payload encoded by the JSON rules. A RawJson payload is
// taken as it is; an empty RawJson or an absent optional gives no payload. Fails when the value
// cannot be encoded (a NaN or infinite float); nothing should be sent then.
template <class T>
Result<Envelope> NewEnvelope(std::string_view type, std::string_view requestId, const T& payload) {
  Envelope e = NewEnvelope(type, requestId);
  if constexpr (std::is_same_v<T, RawJson>) {
    e.payload = payload;
  } else if constexpr (json_detail::IsOptional<T>::value) {
    if (payload) return NewEnvelope(type, requestId, *payload);
  } else {
    auto text = TryToJson(payload);
    if (!text) return std::unexpected(text.error());
    e.payload.text = std::move(*text);
  }
  return e;
}

// The text of an envelope. A RawJson payload must hold one JSON value (as
// ToJson and DecodeEnvelope produce); any other payload value is encoded in
// place, which fails like NewEnvelope for values JSON cannot carry.
template <class T>
Result<std::string> EncodeEnvelope(std::string_view type, std::string_view requestId,
                                   const T& payload) {
  JsonOut out;
  out.Buffer().reserve(64 + type.size() + requestId.size());
  out.Raw("{\"type\":");
  out.String(type);
  if (!requestId.empty()) {
    out.Raw(",\"request_id\":");
    out.String(requestId);
  }
  if (!json_detail::isEmpty(payload)) {
    out.Raw(",\"payload\":");
    WriteJson(out, payload);
  }
  out.Raw('}');
  if (out.Failed()) return Fail(out.ErrorText());
  return out.Take();
}

inline Result<std::string> EncodeEnvelope(const Envelope& e) {
  return EncodeEnvelope(e.type, e.request_id, e.payload);
}

// Reads an envelope by the JSON rules. The payload is kept as the exact text
// of its value (checked to be valid JSON within kJsonMaxDepth, white space
// and number spellings untouched), so an echo carries what was sent: digits
// beyond 64 bits, 1e400. Records decoded from it follow the reader's rules.
// The text must be one JSON document; a null document gives an empty envelope.
Result<Envelope> DecodeEnvelope(std::string_view text);
// The same, reusing the message's buffer for the payload instead of copying it.
Result<Envelope> DecodeEnvelope(std::string&& text);
inline Result<Envelope> DecodeEnvelope(const char* text) {
  return DecodeEnvelope(std::string_view(text));
}

// An "error" envelope with ErrorPayload {code, message}.
Result<std::string> EncodeError(std::string_view requestId, std::string_view code,
                                std::string_view message);

// The ICE servers the host offers in "hello_ack": the URLs trimmed of white
// space, blanks dropped, all in one entry without credentials; empty when
// none remain.
std::vector<ICEServer> ICEServersFromURLs(const std::vector<std::string>& urls);

// Whether an Annex B access unit starts a decodable picture: the first
// random-access slice (HEVC types 16-21, H.264 IDR) before any ordinary slice.
bool VideoIsKeyframe(std::uint8_t codec, std::span<const std::uint8_t> data);

}  // namespace corvane::protocol
